# Used by engine-floor.sh (awk -f median.awk -f engine-floor-report.awk PAIRS):
# a row for each pair (pair, library µs, php-fpm µs), then the median of the
# pairs' ratios (the two sides of a pair ran seconds apart) and the fastest
# run of each side (other work on the machine can only slow a side down).

BEGIN { FS = "\t" }

{
  ratio = $3 / $2
  seen["ratio", NR] = ratio
  printf "| %d | %d | %d | %.3f× |\n", $1, $2, $3, ratio
}
NR == 1 || $2 < fastLibrary { fastLibrary = $2 }
NR == 1 || $3 < fastFpm { fastFpm = $3 }

END {
  printf "| median of the pairs | | | %.3f× |\n", median(seen, "ratio", NR)
  printf "| fastest of each side | %d | %d | %.3f× |\n", fastLibrary, fastFpm, fastFpm / fastLibrary
}
