-- A call of a one-line function from a loop body (twin of call_one.kiv).
local n = tonumber(os.getenv("BENCH_N") or 1000000)
local function step(a, b) return a + b - 1 end
local start = os.clock()
local k = 3
local s = 0
for i = 1, n do s = step(s, k) end
local elapsed = os.clock() - start
print(s)
print("ops: " .. n)
print("elapsed: " .. elapsed)
