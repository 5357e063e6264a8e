# Errors raised and caught in a loop (twin of error_caught.kiv).
import os, time
n = int(os.environ.get("BENCH_N", 20000))
def f(x):
    return x % 0
start = time.perf_counter()
caught = 0
for i in range(1, n + 1):
    try:
        i / 0
    except ZeroDivisionError:
        caught = caught + 1
    try:
        f(i)
    except ZeroDivisionError:
        caught = caught + 1
elapsed = time.perf_counter() - start
print(caught)
print("ops:", 2 * n)
print("elapsed:", elapsed)
