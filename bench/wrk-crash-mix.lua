-- Asks for the page wrk was given and, every CRASH_EVERY-th request (0:
-- never), for /segv.php, a script that crashes its process. Prints the
-- summary line of wrk-summary.lua.
local every = tonumber(os.getenv("CRASH_EVERY") or "0")
local asked = 0

request = function()
  asked = asked + 1
  if every > 0 and asked % every == 0 then
    return wrk.format("GET", "/segv.php")
  end
  return wrk.format("GET", wrk.path)
end

dofile(os.getenv("BENCH_DIR") .. "/wrk-summary.lua")
