# A loop body of two statements (twin of two_sets.kiv).
import os, time
n = int(os.environ.get("BENCH_N", 1000000))
k = 3
start = time.perf_counter()
s = 0
t = 0
for i in range(1, n + 1):
    s = s + k
    t = s - i
elapsed = time.perf_counter() - start
print(s, t)
print("ops:", n)
print("elapsed:", elapsed)
