-- table.sort of a copy of the words of sort_strings.kiv, as many times.
local n = tonumber(os.getenv("BENCH_N") or 50)
local seed = 42
local function next_random()
  seed = (seed * 75 + 74) % 65537
  return seed
end
local words = {}
for i = 1, 2000 do
  local w = {}
  for _ = 1, 3 + next_random() % 10 do w[#w + 1] = string.char(97 + next_random() % 26) end
  words[i] = table.concat(w)
end
local start = os.clock()
local s
for _ = 1, n do
  s = table.move(words, 1, #words, 1, {})
  table.sort(s)
end
local elapsed = os.clock() - start
print(s[1] .. " " .. s[#s])
print("ops: " .. n)
print("elapsed: " .. elapsed)
