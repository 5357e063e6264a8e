# sorted() of the words of sort_strings.kiv, as many times.
import os, time
n = int(os.environ.get("BENCH_N", 50))
seed = 42
def next_random():
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed
words = []
for _ in range(2000):
    w = ""
    for _ in range(3 + next_random() % 10):
        w += chr(97 + next_random() % 26)
    words.append(w)
start = time.perf_counter()
for _ in range(n):
    s = sorted(words)
elapsed = time.perf_counter() - start
print(s[0], s[-1])
print("ops:", n)
print("elapsed:", elapsed)
