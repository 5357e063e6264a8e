# A loop body of one if with a call as its condition (twin of if_body.kiv).
import os, time
n = int(os.environ.get("BENCH_N", 1000000))
def odd(i):
    return i % 2 == 1
start = time.perf_counter()
s = 0
for i in range(1, n + 1):
    if odd(i):
        s = s + 1
elapsed = time.perf_counter() - start
print(s)
print("ops:", n)
print("elapsed:", elapsed)
