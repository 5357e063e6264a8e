# open().read() of the file of file_read.kiv, as large.
import os, random, resource, time
n = int(os.environ.get("BENCH_N", 100))
path = "/tmp/kiv-bench-read-py-%d.bin" % random.randrange(10 ** 9)
piece = bytes([0, 255, 127, 128]) * 262144
with open(path, "wb") as f:
    for _ in range(n):
        f.write(piece)
del piece
start = time.perf_counter()
with open(path, "rb") as f:
    data = f.read()
elapsed = time.perf_counter() - start
os.remove(path)
print(len(data))
print("ops:", n)
print("elapsed:", elapsed)
print("peak:", round(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, 1))
