-- A method call that reads and sets a field (twin of method_call.kiv).
local n = tonumber(os.getenv("BENCH_N") or 1000000)
local Counter = {}
Counter.__index = Counter
function Counter:add_to(d) self.total = self.total + d end
local counter = setmetatable({total = 0}, Counter)
local start = os.clock()
for i = 1, n do counter:add_to(2) end
local elapsed = os.clock() - start
print(counter.total)
print("ops: " .. n)
print("elapsed: " .. elapsed)
