-- Asks for the file in 64 KiB ranges, one after the other and round again,
-- the way a media player or a resumed download reads it. Prints the same
-- summary as wrk-summary.lua.
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(here .. "wrk-summary.lua")

local piece = 64 * 1024
local pieces = 16 -- the 1 MiB fixture
local next_piece = 0

request = function()
  local first = next_piece * piece
  next_piece = (next_piece + 1) % pieces
  wrk.headers["Range"] = string.format("bytes=%d-%d", first, first + piece - 1)
  return wrk.format()
end
