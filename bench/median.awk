# Shared by the report scripts (awk -f median.awk -f ...).

# The median of seen[key, 1..n].
function median(seen, key, n,   values, i, j, swap) {
  for (i = 1; i <= n; i++) values[i] = seen[key, i] + 0
  for (i = 2; i <= n; i++)
    for (j = i; j > 1 && values[j - 1] > values[j]; j--) {
      swap = values[j]; values[j] = values[j - 1]; values[j - 1] = swap
    }
  return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
}
