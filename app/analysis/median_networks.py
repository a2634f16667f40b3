#!/usr/bin/python3
"""Writes median_networks.h: the min/max networks of the small-kernel median.

The median of a k x k neighbourhood is found in four steps, each a network of
min and max over vectors of 16-bit lanes, one lane per column or per pair of
columns:

- Columns: the k + 1 rows of two vertically adjacent outputs are read once; the
  k - 1 rows they share are sorted, and each output's own row is merged in, which
  gives both outputs' sorted columns of k values.
- Pairs: every odd column is merged with its right neighbour (2k sorted values).
- Common: two horizontally adjacent outputs 2m and 2m + 1 share the k - 1
  columns 2m + 1 .. 2m + k - 1, the (k - 1) / 2 pairs there. Of their k(k - 1)
  values, the median of either output can only be one of rank u - k .. u
  (u = k*k/2), since its own column adds k values; those k + 1 are found.
- Final: the median of each output, of rank k among those k + 1 values and its
  own column (2m, or 2m + k).

The networks are Batcher's odd-even merges, pruned here rather than by the
compiler: a comparison whose order is already known (values of one sorted list,
or ordered by earlier comparisons) is dropped; between merges, a value known to
have more values below it (or above it) than any wanted rank allows becomes
+inf (-inf), which removes the comparisons it enters; and whatever the wanted
values do not depend on is removed. A rank of two sorted lists a and b is also
had directly, as the largest of min(a[i], b[r - i]); of the orders of merging
and the two ways of taking ranks, the one of fewest operations is written.

Every network is checked before it is written: the steps after the columns on
all inputs of 0s and 1s whose columns are sorted (which proves them for all
values: min and max commute with thresholds), where there are at most 2^21 of
them, and on random values otherwise; the columns on all inputs of 0s and 1s.

With --check it writes nothing and fails when the file differs from what it
would write.
"""

import os
import random
import sys

KERNELS = (3, 5, 7, 9)
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "median_networks.h")

PINF = "+inf"
MINF = "-inf"


class Network:
    """Min/max operations on symbolic values, with the order known among them."""

    def __init__(self):
        self.below = []  # below[v]: bit set of values known <= v (v included)
        self.above = []
        self.ops = []  # (out, "Min" or "Max", a, b)
        self.inputs = []  # (value, list, index)

    def _new(self, below, above):
        v = len(self.below)
        below |= 1 << v
        above |= 1 << v
        self.below.append(below)
        self.above.append(above)
        # Keep the relation transitive: everything below v is below everything above it.
        for x in _bits(below):
            self.above[x] |= above
        for y in _bits(above):
            self.below[y] |= below
        return v

    def sorted_input(self, lst, n):
        values = []
        for i in range(n):
            below = 0
            for w in values:
                below |= self.below[w]
            v = self._new(below, 0)
            self.inputs.append((v, lst, i))
            values.append(v)
        return values

    def unsorted_input(self, lst, n):
        values = []
        for i in range(n):
            v = self._new(0, 0)
            self.inputs.append((v, lst, i))
            values.append(v)
        return values

    def leq(self, a, b):
        if a == MINF or b == PINF:
            return True
        if a == PINF or b == MINF:
            return False
        return (self.below[b] >> a) & 1 == 1

    def compare(self, a, b):
        """(min, max) of a and b."""
        if self.leq(a, b):
            return a, b
        if self.leq(b, a):
            return b, a
        lo = self._new(self.below[a] & self.below[b], self.above[a] | self.above[b])
        self.ops.append((lo, "Min", a, b))
        hi = self._new(self.below[a] | self.below[b], self.above[a] & self.above[b])
        self.ops.append((hi, "Max", a, b))
        return lo, hi


def _bits(x):
    while x:
        low = x & -x
        yield low.bit_length() - 1
        x ^= low


def merge(net, a, b):
    """Merges the sorted lists a and b (Batcher's odd-even merge, padded with +inf)."""
    if not a:
        return list(b)
    if not b:
        return list(a)
    n = 1
    while n < max(len(a), len(b)):
        n *= 2
    w = list(a) + [PINF] * (n - len(a)) + list(b) + [PINF] * (n - len(b))

    def cmp(i, j):
        w[i], w[j] = net.compare(w[i], w[j])

    def oem(lo, hi, r):
        step = 2 * r
        if step < hi - lo:
            oem(lo, hi, step)
            oem(lo + r, hi, step)
            for i in range(lo + r, hi - r, step):
                cmp(i, i + r)
        else:
            cmp(lo, lo + r)

    oem(0, 2 * n - 1, 1)
    pads = 2 * (n) - len(a) - len(b)
    assert all(v == PINF for v in w[len(w) - pads:])
    return w[: len(w) - pads]


def sort(net, values):
    if len(values) <= 1:
        return list(values)
    h = len(values) // 2
    return merge(net, sort(net, values[:h]), sort(net, values[h:]))


class RankPruner:
    """Replaces values that cannot be of a rank lo .. hi among the n values by
    +inf (above) or -inf (below).

    Applied between merges only, where every list is sorted: the values it
    replaces are a list's last (+inf) or first (-inf) ones, so the lists stay
    sorted for the merges that follow."""

    def __init__(self, net, n, lo, hi):
        self.net, self.n, self.lo, self.hi = net, n, lo, hi

    def __call__(self, lists):
        changed = True
        while changed:
            changed = False
            values = [v for lst in lists for v in lst]
            plus = values.count(PINF)
            minus = values.count(MINF)
            mask = 0
            for v in values:
                if v not in (PINF, MINF):
                    mask |= 1 << v
            for lst in lists:
                for i, v in enumerate(lst):
                    if v in (PINF, MINF):
                        continue
                    down = bin(self.net.below[v] & mask).count("1") - 1 + minus
                    up = bin(self.net.above[v] & mask).count("1") - 1 + plus
                    if down > self.hi:
                        lst[i] = PINF
                        changed = True
                    elif up > self.n - 1 - self.lo:
                        lst[i] = MINF
                        changed = True
                    if changed:
                        break
                if changed:
                    break


class Stage:
    """A network and the values it yields (its inputs: net.inputs)."""

    def __init__(self, name, net, outputs):
        self.name, self.net, self.outputs = name, net, outputs

    def live(self, needed_outputs):
        """Operations and inputs the given outputs depend on."""
        need = set(self.outputs[i] for i in needed_outputs if self.outputs[i] not in (PINF, MINF))
        ops = []
        for op in reversed(self.net.ops):
            if op[0] in need:
                ops.append(op)
                need.update(x for x in op[2:] if x not in (PINF, MINF))
        ops.reverse()
        inputs = [(v, lst, i) for (v, lst, i) in self.net.inputs if v in need]
        return ops, inputs


def build(k):
    # Columns: rows r0 .. rk.
    col = Network()
    rows = col.unsorted_input(0, k + 1)
    common = sort(col, rows[1:k])
    upper = merge(col, common, [rows[0]])
    lower = merge(col, common, [rows[k]])
    columns = Stage("Columns", col, upper + lower)

    # Pairs: an odd column (list 0) and its right neighbour (list 1).
    pn = Network()
    pa = pn.sorted_input(0, k)
    pb = pn.sorted_input(1, k)
    pairs = Stage("Pair", pn, merge(pn, pa, pb))

    # Common: ranks u - k .. u of the pairs at m, m + 1, ..
    best = None
    for plan in plans(list(range(k // 2))):
        for by_rank in (False, True):
            stage = build_common(k, plan, by_rank)
            cost = len(stage.live(range(k + 1))[0])
            if best is None or cost < best[0]:
                best = (cost, stage)
    common = best[1]

    # Final: rank k of the k + 1 common values and the output's own column.
    fn = Network()
    c = fn.sorted_input(0, k + 1)
    own = fn.sorted_input(1, k)
    final = Stage("Final", fn, [kth(fn, c, own, k)])
    return columns, pairs, common, final


def build_common(k, plan, by_rank):
    lo, hi = k * k // 2 - k, k * k // 2
    net = Network()
    held = {i: net.sorted_input(i, 2 * k) for i in range(k // 2)}
    n = 2 * k * len(held)
    prune = RankPruner(net, n, lo, hi)
    prune(list(held.values()))
    for a, b in plan:
        held[(a, b)] = merge(net, held.pop(a), held.pop(b))
        prune(list(held.values()))
    if len(held) == 1:
        (only,) = held.values()
        return Stage("Common", net, only[lo : hi + 1])
    a, b = held.values()
    if not by_rank:
        return Stage("Common", net, merge(net, a, b)[lo : hi + 1])
    # Values pruned to -inf are below every wanted rank: the ranks within the rest.
    below = a.count(MINF) + b.count(MINF)
    a = [v for v in a if v != MINF]
    b = [v for v in b if v != MINF]
    return Stage("Common", net, [kth(net, a, b, r - below) for r in range(lo, hi + 1)])


def kth(net, a, b, r):
    """The value of rank r among the sorted lists a and b: the largest of
    min(a[i], b[r - i]), a value past a list's end being +inf."""
    terms = []
    for i in range(r + 1):
        x = a[i] if i < len(a) else PINF
        y = b[r - i] if r - i < len(b) else PINF
        if x == PINF and y == PINF:
            continue
        terms.append(net.compare(x, y)[0])
    while len(terms) > 1:
        terms = [net.compare(terms[i], terms[i + 1])[1] for i in range(0, len(terms) - 1, 2)] + (
            [terms[-1]] if len(terms) % 2 else []
        )
    return terms[0]


def plans(lists):
    """Every order of merging the lists two at a time down to two."""
    if len(lists) <= 2:
        yield []
        return
    for i in range(len(lists)):
        for j in range(i + 1, len(lists)):
            rest = [x for t, x in enumerate(lists) if t not in (i, j)]
            for tail in plans(rest + [(lists[i], lists[j])]):
                yield [(lists[i], lists[j])] + tail


def emit_stage(out, k, stage, kind, needed):
    ops, inputs = stage.live(needed)
    loads = {}
    if kind == "columns":
        out.append(f"// Sorts rows 0 .. {k - 1} and rows 1 .. {k} of r into a and b.")
        out.append("template <typename V>")
        out.append(f"HALOMETER_MEDIAN_INLINE void Columns(Kernel<{k}>, const V* r, V* a, V* b) {{")
        for (x, lst, i) in inputs:
            loads[x] = f"r[{i}]"
    elif kind == "pair":
        out.append("// Merges the sorted odd columns at o with the even ones at e + 1 into p")
        out.append("// (planes S apart).")
        out.append("template <typename V, std::ptrdiff_t S>")
        out.append(
            f"HALOMETER_MEDIAN_INLINE void Pair(Kernel<{k}>, const std::int16_t* o, const std::int16_t* e, std::int16_t* p) {{"
        )
        for (x, lst, i) in inputs:
            loads[x] = f"MedianLoad<V>(o + {i} * S)" if lst == 0 else f"MedianLoad<V>(e + {i} * S + 1)"
    elif kind == "common":
        out.append(f"// Ranks {k * k // 2 - k} .. {k * k // 2} of the pairs at q, q + 1, .. (planes S apart) into c.")
        out.append("template <typename V, std::ptrdiff_t S>")
        out.append(f"HALOMETER_MEDIAN_INLINE void Common(Kernel<{k}>, const std::int16_t* q, V* c) {{")
        for (x, lst, i) in inputs:
            loads[x] = f"MedianLoad<V>(q + {i} * S + {lst})"
    else:
        out.append("// The median from the common values c and the sorted own column at own")
        out.append("// (planes S apart).")
        out.append("template <typename V, std::ptrdiff_t S>")
        out.append(f"HALOMETER_MEDIAN_INLINE V Final(Kernel<{k}>, const V* c, const std::int16_t* own) {{")
        for (x, lst, i) in inputs:
            loads[x] = f"c[{i}]" if lst == 0 else f"MedianLoad<V>(own + {i} * S)"

    # Each input is read where it is first used, which keeps fewer values live.
    def use(x):
        if x in loads:
            out.append(f"    const V n{x} = {loads.pop(x)};")
        return f"n{x}"

    for (o, f, a, b) in ops:
        na, nb = use(a), use(b)
        out.append(f"    const V n{o} = Median{f}({na}, {nb});")
    if kind == "columns":
        for j in needed:
            dst = "a" if j < k else "b"
            out.append(f"    {dst}[{j % k}] = {use(stage.outputs[j])};")
    elif kind == "pair":
        for j in needed:
            out.append(f"    MedianStore(p + {j} * S, {use(stage.outputs[j])});")
    elif kind == "common":
        for j in needed:
            out.append(f"    c[{j}] = {use(stage.outputs[j])};")
    else:
        out.append(f"    return {use(stage.outputs[0])};")
    out.append("}")
    out.append("")
    return len(ops)


def needed_pair_outputs(k, common):
    return sorted(set(i for (_, lst, i) in common.live(range(k + 1))[1]))


# ---- checks --------------------------------------------------------------


def run(stage, needed, values, lo_op=lambda a, b: a & b, hi_op=lambda a, b: a | b):
    """Evaluates what stage's outputs `needed` depend on, from the input values
    {(list, index): value}; min and max of 0/1 bit sets by default."""
    ops, inputs = stage.live(needed)
    env = {x: values[(lst, i)] for (x, lst, i) in inputs}
    for (o, f, a, b) in ops:
        env[o] = lo_op(env[a], env[b]) if f == "Min" else hi_op(env[a], env[b])
    return [env[stage.outputs[j]] for j in needed]


def run_int(stage, needed, values):
    return run(stage, needed, values, min, max)


def check(k, columns, pairs, common, final):
    n, u = k * k, k * k // 2
    need_pairs = needed_pair_outputs(k, common)
    # Columns: every input of 0s and 1s, bit-parallel (bit c is case c).
    rows = k + 1
    cases = 1 << rows
    values = {(0, i): int("".join("1" if (c >> i) & 1 else "0" for c in range(cases))[::-1], 2) for i in range(rows)}
    got = run(columns, list(range(2 * k)), values)
    for c in range(cases):
        r = [(c >> i) & 1 for i in range(rows)]
        want = sorted(r[:k]) + sorted(r[1:])
        assert [(g >> c) & 1 for g in got] == want, ("columns", k, r)

    # The rest, from k sorted columns, for either output of a pair: the even
    # one has its own column first, the odd one last.
    def window(cols, evaluate, odd):
        own = cols[k - 1] if odd else cols[0]
        shared = cols[: k - 1] if odd else cols[1:]
        vals = {}
        for p in range(k // 2):
            pin = {(0, i): shared[2 * p][i] for i in range(k)}
            pin.update({(1, i): shared[2 * p + 1][i] for i in range(k)})
            for i, v in zip(need_pairs, evaluate(pairs, need_pairs, pin)):
                vals[(p, i)] = v
        c = evaluate(common, list(range(k + 1)), vals)
        fin = {(0, i): c[i] for i in range(k + 1)}
        fin.update({(1, i): own[i] for i in range(k)})
        return evaluate(final, [0], fin)[0]

    total = (k + 1) ** k
    if total <= 1 << 21:
        # Column j of case c has d zeros, d the j-th digit of c in base k + 1.
        cols = []
        for j in range(k):
            period = (k + 1) ** j
            cols.append(
                [
                    int(("".join(("1" if i >= d else "0") * period for d in range(k + 1)) * (total // period // (k + 1)))[::-1], 2)
                    for i in range(k)
                ]
            )
        zeros = [0]
        for j in range(k):
            zeros = [z + d for d in range(k + 1) for z in zeros]
        want = int("".join("1" if n - z > n - 1 - u else "0" for z in zeros)[::-1], 2)
        for odd in (False, True):
            assert window(cols, run, odd) == want, ("median", k, odd)
    rng = random.Random(k)
    for _ in range(3000):
        cols = [sorted(rng.randrange(4) if rng.random() < 0.5 else rng.randrange(4096) for _ in range(k)) for _ in range(k)]
        flat = sorted(v for c in cols for v in c)
        for odd in (False, True):
            assert window(cols, run_int, odd) == flat[u], ("median random", k, odd)


def generate():
    out = [
        "// Generated by median_networks.py from its tables: do not edit. The min/max",
        "// networks of the small-kernel median (see the script for how they are made).",
        "// The includer defines HALOMETER_MEDIAN_INLINE, MedianMin, MedianMax,",
        "// MedianLoad<V> and MedianStore.",
        "#pragma once",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        "namespace mirstad_sdk::median_networks {",
        "namespace {",
        "",
        "template <int K>",
        "struct Kernel {};",
        "",
        "// The kernels with networks here.",
        "constexpr int kKernels[] = {" + ", ".join(str(k) for k in KERNELS) + "};",
        "",
    ]
    counts = []
    for k in KERNELS:
        columns, pairs, common, final = build(k)
        check(k, columns, pairs, common, final)
        counts.append(
            (
                k,
                emit_stage(out, k, columns, "columns", list(range(2 * k))),
                emit_stage(out, k, pairs, "pair", needed_pair_outputs(k, common)),
                emit_stage(out, k, common, "common", list(range(k + 1))),
                emit_stage(out, k, final, "final", [0]),
            )
        )
    out.append("// Operations (min or max) per vector: kernel: columns of two rows, pair, common, final.")
    out.append("// " + "; ".join(f"{k}: {a}, {b}, {c}, {d}" for (k, a, b, c, d) in counts))
    out.append("")
    out.append("}  // namespace")
    out.append("}  // namespace mirstad_sdk::median_networks")
    return "\n".join(out) + "\n"


def main():
    text = generate()
    if "--check" in sys.argv[1:]:
        with open(OUT) as f:
            if f.read() != text:
                print(f"{OUT} differs from what median_networks.py writes", file=sys.stderr)
                return 1
        return 0
    with open(OUT, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
