# A call of a one-line function from a loop body (twin of call_one.kiv).
import os, time
n = int(os.environ.get("BENCH_N", 1000000))
def step(a, b):
    return a + b - 1
start = time.perf_counter()
k = 3
s = 0
for i in range(1, n + 1):
    s = step(s, k)
elapsed = time.perf_counter() - start
print(s)
print("ops:", n)
print("elapsed:", elapsed)
