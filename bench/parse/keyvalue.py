# A 36-byte line of key=value pairs into a dict, per line (twin of keyvalue.kiv).
import os, re, time
n = int(os.environ.get("BENCH_N", 100000))
line = "host=example;port=8080;user=alice;"
pair = re.compile(r"([^=]*)=([^;]*);")
pairs = 0
start = time.perf_counter()
for _ in range(n):
    m = {}
    for k, v in pair.findall(line):
        m[k] = v
    pairs += len(m)
elapsed = time.perf_counter() - start
print(pairs)
print("ops:", n)
print("elapsed:", elapsed)
