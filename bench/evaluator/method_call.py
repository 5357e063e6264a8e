# A method call that reads and sets a field (twin of method_call.kiv).
import os, time
n = int(os.environ.get("BENCH_N", 1000000))
class Counter:
    def __init__(self):
        self.total = 0
    def add_to(self, d):
        self.total = self.total + d
counter = Counter()
start = time.perf_counter()
for i in range(1, n + 1):
    counter.add_to(2)
elapsed = time.perf_counter() - start
print(counter.total)
print("ops:", n)
print("elapsed:", elapsed)
