-- A loop body of two statements (twin of two_sets.kiv).
local n = tonumber(os.getenv("BENCH_N") or 1000000)
local k = 3
local start = os.clock()
local s, t = 0, 0
for i = 1, n do
  s = s + k
  t = s - i
end
local elapsed = os.clock() - start
print(s .. " " .. t)
print("ops: " .. n)
print("elapsed: " .. elapsed)
