# Sourced by run.sh. The one folder that all three servers serve.

readonly FIXTURE_SMALL=static-1k.html   # 1 KiB static file
readonly FIXTURE_LARGE=static-1m.bin    # 1 MiB static file
readonly FIXTURE_HELLO=hello.php        # smallest possible script
readonly FIXTURE_PAGE=page-50k.php      # a script that builds a ~50 KiB page
readonly FIXTURE_SLOW=sleep-2s.php      # a script that holds the PHP engine for 2 s

# make_fixtures DIR: writes the fixture files into DIR.
make_fixtures() {
  local dir=$1
  mkdir -p "$dir"

  local closing=$'</p></body></html>\n'

  { printf '<!DOCTYPE html>\n<html><head><title>1 KiB</title></head><body>\n<p>'
    printf 'Quorvel benchmark fixture. %.0s' $(seq 64)
  } | head -c $((1024 - ${#closing})) >"$dir/$FIXTURE_SMALL"
  printf %s "$closing" >>"$dir/$FIXTURE_SMALL"

  head -c 1048576 /dev/zero | tr '\0' 'q' >"$dir/$FIXTURE_LARGE"

  printf '<?php echo "Hello, world!";\n' >"$dir/$FIXTURE_HELLO"

  # 1000 rows of about 51 bytes: real string work per request, not one literal.
  cat >"$dir/$FIXTURE_PAGE" <<'PHP'
<?php
echo "<!DOCTYPE html>\n<html><head><title>Rows</title></head><body><table>\n";
for ($i = 0; $i < 1000; $i++) {
    printf("<tr><td>%04d</td><td>%s</td></tr>\n", $i, str_pad(dechex($i * 7919), 20, '.'));
}
echo "</table></body></html>\n";
PHP

  printf '<?php sleep(2); echo "slept";\n' >"$dir/$FIXTURE_SLOW"
  printf '<?php echo "index";\n' >"$dir/index.php"
}

# expected_body DIR NAME: what a server must send for the fixture NAME: a
# script's output, or the file itself.
expected_body() {
  case $2 in
    *.php) php -n -f "$1/$2" ;;
    *) cat "$1/$2" ;;
  esac
}
