-- A loop body of one if with a call as its condition (twin of if_body.kiv).
local n = tonumber(os.getenv("BENCH_N") or 1000000)
local function odd(i) return i % 2 == 1 end
local start = os.clock()
local s = 0
for i = 1, n do
  if odd(i) then s = s + 1 end
end
local elapsed = os.clock() - start
print(s)
print("ops: " .. n)
print("elapsed: " .. elapsed)
