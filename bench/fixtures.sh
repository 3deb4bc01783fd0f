# Sourced by run.sh. The one folder that all three servers serve.

readonly FIXTURE_SMALL=static-1k.html   # 1 KiB static file
readonly FIXTURE_LARGE=static-1m.bin    # 1 MiB static file
readonly FIXTURE_HELLO=hello.php        # smallest possible script
readonly FIXTURE_HELLO_WARNING=hello-warning.php # the same with one PHP warning
readonly FIXTURE_PAGE=page-50k.php      # a script that builds a ~50 KiB page
readonly FIXTURE_SLOW=sleep-2s.php      # a script that holds the PHP engine for 2 s
readonly FIXTURE_SLOW_1S=sleep-1s.php   # the same for 1 s, the mixed load's long request
readonly FIXTURE_CPU=cpu-20ms.php       # a script doing about 20 ms of work
readonly FIXTURE_STREAM=stream.php      # a script that prints ?mib= MiB, a MiB at a time
readonly FIXTURE_APP=app/index.php      # an application's front script (see make_app_fixture)
readonly FIXTURE_OPCACHE=opcache-status.php # what the server's own opcode cache reports
readonly FIXTURE_ROUTER=routed/index.php # the hello-world script as a front controller
readonly FIXTURE_ROUTED=routed/items/3   # a path that names no file, answered by it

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
  printf '<?php echo "Hello, world!" . $not_set;\n' >"$dir/$FIXTURE_HELLO_WARNING"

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
  printf '<?php sleep(1); echo "slept";\n' >"$dir/$FIXTURE_SLOW_1S"

  # Work for the processor alone, no output until the end: a chain of
  # hashes, each of the last.
  cat >"$dir/$FIXTURE_CPU" <<PHP
<?php
\$hash = '';
for (\$i = 0; \$i < $CPU_SCRIPT_ROUNDS; \$i++) {
    \$hash = md5(\$hash . \$i);
}
echo \$hash, "\\n";
PHP

  cat >"$dir/$FIXTURE_STREAM" <<'PHP'
<?php
$mebibyte = str_repeat("Quorvel streams!", 65536);
$count = (int) ($_GET['mib'] ?? 1);
for ($i = 0; $i < $count; $i++) {
    echo $mebibyte;
}
PHP

  printf '<?php echo "index";\n' >"$dir/index.php"
  mkdir -p "$dir/$(dirname "$FIXTURE_ROUTER")"
  cp "$dir/$FIXTURE_HELLO" "$dir/$FIXTURE_ROUTER"
  make_app_fixture "$dir/app"
  make_opcache_status_script "$dir/$FIXTURE_OPCACHE"
}

# Rounds of the CPU-bound script's loop: chosen for about 20 ms of work a
# request.
readonly CPU_SCRIPT_ROUNDS=100000

# Size of the application fixture: modules of services, one class per file.
readonly APP_MODULES=12
readonly APP_SERVICES_PER_MODULE=25

# make_app_fixture DIR: a small application in the shape of a framework's
# request: a front script whose autoloader loads an interface, a base class
# and APP_MODULES x APP_SERVICES_PER_MODULE service classes from a tree of
# files (one class per file, every file included on every request), then a
# template that loops over their rows and escapes each value (~30 KiB of
# HTML). Without an opcode cache every request compiles all of it again.
make_app_fixture() {
  local dir=$1 module service m s
  mkdir -p "$dir/src/Bench/Contract" "$dir/src/Bench/Support" "$dir/templates"

  cat >"$dir/index.php" <<'PHP'
<?php
declare(strict_types=1);

spl_autoload_register(static function (string $class): void {
    $file = __DIR__ . '/src/' . str_replace('\\', '/', $class) . '.php';
    if (is_file($file)) {
        require $file;
    }
});

echo (new Bench\Kernel(__DIR__ . '/templates'))->handle(['page' => 'Services & <status>']);
PHP

  cat >"$dir/src/Bench/Kernel.php" <<PHP
<?php
declare(strict_types=1);

namespace Bench;

use Bench\Contract\Service;

final class Kernel
{
    private const MODULES = $APP_MODULES;
    private const SERVICES_PER_MODULE = $APP_SERVICES_PER_MODULE;

    public function __construct(private string \$templates)
    {
    }

    /** @param array<string, string> \$query */
    public function handle(array \$query): string
    {
        \$sections = [];
        for (\$m = 1; \$m <= self::MODULES; \$m++) {
            \$services = [];
            for (\$s = 1; \$s <= self::SERVICES_PER_MODULE; \$s++) {
                \$class = sprintf('Bench\\Module%02d\\Service%02d', \$m, \$s);
                \$service = new \$class();
                assert(\$service instanceof Service);
                \$services[] = \$service;
            }
            \$sections[] = ['title' => sprintf('Module %02d <%d services>', \$m, count(\$services)), 'services' => \$services];
        }
        return \$this->render('page.php', ['title' => \$query['page'], 'sections' => \$sections]);
    }

    /** @param array<string, mixed> \$variables */
    private function render(string \$template, array \$variables): string
    {
        \$e = static fn(string|int|float \$value): string => htmlspecialchars((string) \$value, ENT_QUOTES | ENT_HTML5, 'UTF-8');
        extract(\$variables);
        ob_start();
        require \$this->templates . '/' . \$template;
        return (string) ob_get_clean();
    }
}
PHP

  cat >"$dir/src/Bench/Contract/Service.php" <<'PHP'
<?php
declare(strict_types=1);

namespace Bench\Contract;

interface Service
{
    public function id(): int;

    public function name(): string;

    /** @return list<array{label: string, value: string, state: string}> */
    public function rows(): array;
}
PHP

  cat >"$dir/src/Bench/Support/BaseService.php" <<'PHP'
<?php
declare(strict_types=1);

namespace Bench\Support;

use Bench\Contract\Service;

abstract class BaseService implements Service
{
    protected const LABELS = ['alpha', 'beta <b>', 'gamma & delta', '"quoted"', "it's", 'epsilon > zeta'];

    public function rows(): array
    {
        $rows = [];
        foreach ($this->weights() as $i => $weight) {
            $rows[] = [
                'label' => self::LABELS[($this->id() + $i) % count(self::LABELS)],
                'value' => number_format($this->score($i) * $weight, 2),
                'state' => $this->state($i),
            ];
        }
        return $rows;
    }

    protected function score(int $i): float
    {
        return (($this->id() * 31 + $i * 7) % 1000) / 7;
    }

    /** @return list<float> */
    abstract protected function weights(): array;

    abstract protected function state(int $i): string;
}
PHP

  for ((m = 1; m <= APP_MODULES; m++)); do
    printf -v module 'Module%02d' "$m"
    mkdir -p "$dir/src/Bench/$module"
    for ((s = 1; s <= APP_SERVICES_PER_MODULE; s++)); do
      printf -v service 'Service%02d' "$s"
      cat >"$dir/src/Bench/$module/$service.php" <<PHP
<?php
declare(strict_types=1);

namespace Bench\\$module;

use Bench\Support\BaseService;

final class $service extends BaseService
{
    private const STATES = ['ok', 'slow', 'off', 'new'];

    public function id(): int
    {
        return $((m * 100 + s));
    }

    public function name(): string
    {
        return '$module\\$service';
    }

    protected function weights(): array
    {
        return array_map(static fn(int \$n): float => 1 + \$n / 10, range(0, $((s % 10 == 0))));
    }

    protected function state(int \$i): string
    {
        \$state = self::STATES[(\$this->id() + \$i) % count(self::STATES)];
        return match (\$state) {
            'ok' => 'ok',
            'slow' => strtoupper(\$state),
            default => ucfirst(\$state) . ' <' . \$i . '>',
        };
    }
}
PHP
    done
  done

  cat >"$dir/templates/page.php" <<'PHP'
<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title><?= $e($title) ?></title></head>
<body>
<h1><?= $e($title) ?></h1>
<?php foreach ($sections as $section): ?>
<section>
<h2><?= $e($section['title']) ?></h2>
<table>
<?php foreach ($section['services'] as $service): ?>
<?php foreach ($service->rows() as $i => $row): ?>
<tr class="<?= $i % 2 ? 'odd' : 'even' ?>"><td><?= $e($service->name()) ?></td><td><?= $e($row['label']) ?></td><td><?= $e($row['value']) ?></td><td><?= $e($row['state']) ?></td></tr>
<?php endforeach ?>
<?php endforeach ?>
</table>
</section>
<?php endforeach ?>
</body>
</html>
PHP
}

# make_opcache_status_script FILE: a script that prints whether the server's
# own opcode cache runs ("on" or "off"), the scripts it holds and its hits.
make_opcache_status_script() {
  cat >"$1" <<'PHP'
<?php
$status = function_exists('opcache_get_status') ? opcache_get_status(false) : false;
if (is_array($status) && $status['opcache_enabled']) {
    printf("on\t%d\t%d\n", $status['opcache_statistics']['num_cached_scripts'], $status['opcache_statistics']['hits']);
} else {
    echo "off\t0\t0\n";
}
PHP
}

# expected_body DIR NAME: what a server must send for the fixture NAME: a
# script's output, or the file itself.
expected_body() {
  case $2 in
    "$FIXTURE_ROUTED") expected_body "$1" "$FIXTURE_ROUTER" ;;
    *.php) php -n -d display_errors=0 -d log_errors=0 -f "$1/$2" ;;
    *) cat "$1/$2" ;;
  esac
}
