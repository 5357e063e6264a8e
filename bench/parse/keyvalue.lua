-- A 36-byte line of key=value pairs into a table, per line (twin of keyvalue.kiv).
local n = tonumber(os.getenv("BENCH_N") or 100000)
local line = "host=example;port=8080;user=alice;"
local gmatch = string.gmatch
local pairs_ = 0
local start = os.clock()
for _ = 1, n do
  local m, c = {}, 0
  for k, v in gmatch(line, "([^=]*)=([^;]*);") do
    if m[k] == nil then c = c + 1 end
    m[k] = v
  end
  pairs_ = pairs_ + c
end
local elapsed = os.clock() - start
print(pairs_)
print("ops: " .. n)
print("elapsed: " .. elapsed)
