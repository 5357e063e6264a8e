# open().write() of the data of file_write.kiv, as large.
import os, random, resource, time
n = int(os.environ.get("BENCH_N", 100))
path = "/tmp/kiv-bench-write-py-%d.bin" % random.randrange(10 ** 9)
data = bytearray()
piece = bytes([0, 255, 127, 128]) * 262144
for _ in range(n):
    data += piece
del piece
start = time.perf_counter()
with open(path, "wb") as f:
    f.write(data)
elapsed = time.perf_counter() - start
print(os.path.getsize(path))
os.remove(path)
print("ops:", n)
print("elapsed:", elapsed)
print("peak:", round(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, 1))
