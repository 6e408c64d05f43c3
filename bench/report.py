"""Turns a run's JSON into the Markdown results table and the target verdicts."""

import re

GROUPS = [("limit", "Machine limits"), ("walk", "Random walks"), ("fanout", "Neighbour fan-out"),
          ("convert", "Conversion from CSV"), ("open", "Opening files"),
          ("features", "Feature rows")]


def fmt_rate(v, unit):
    if v is None:
        return "—"
    if unit == "B/s":
        return f"{v / 1e6:,.0f} MB/s" if v < 1e10 else f"{v / 1e9:,.1f} GB/s"
    if unit == "s/open":
        return f"{v * 1e6:,.1f} µs"
    for div, pre in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if v >= div:
            return f"{v / div:,.3g} {pre}{unit}"
    return f"{v:,.3g} {unit}"


def figure(entry, row):
    """The row's figure for one tool: a rate, or seconds per item when lower is better."""
    if "rate" not in entry:
        return None
    return 1 / entry["rate"] if row.get("lower_is_better") else entry["rate"]


def speedup(row, a, b):
    """How many times faster tool a is than tool b in this row (None if unknown)."""
    fa, fb = figure(a, row), figure(b, row)
    if fa is None or fb is None:
        return None
    return fb / fa if row.get("lower_is_better") else fa / fb


def timeout_bound(row, entry):
    """For a tool killed at the time limit: the best rate it could have had."""
    m = re.match(r"timeout: no answer within (\d+)s", entry.get("status") or "")
    if not m:
        return None
    works = [e["work"] for e in row["results"] if "work" in e]
    return works[0] / float(m.group(1)) if works else None


def limits_of(result):
    lim = {}
    for row in result["rows"]:
        if row["group"] == "limit" and row["results"] and "rate" in row["results"][0]:
            lim[row["limit_name"]] = row["results"][0]["rate"]
    return lim


def row_limit(row, limits):
    if row["group"] == "limit":
        return None
    if "limit_tool" in row:
        for e in row["results"]:
            if e["tool"] == row["limit_tool"] and "rate" in e:
                return figure(e, row)
        return None
    base = limits.get(row.get("limit_name"))
    return None if base is None else base * row.get("limit_factor", 1.0)


def markdown(result):
    limits = limits_of(result)
    m = result["machine"]
    out = [f"# vornet benchmarks ({result['mode']} mode)", ""]
    out += [f"- command: `{result['command']}`",
            f"- started {result['started']}, took {result['duration_s']:.0f} s",
            f"- load average (1/5/15 min) at start {fmt_load(result['load_start'])}, "
            f"at end {fmt_load(result['load_end'])}",
            f"- machine: {m.get('cpu')}, {m.get('cpus')} CPUs, {m.get('memory_gib')} GiB; "
            f"{'; '.join(m.get('caches', []))}; {m.get('platform')}",
            f"- Python {m.get('python')}; " + ", ".join(f"{k} {v}" for k, v in m.get("packages", {}).items()),
            f"- threads: OMP_NUM_THREADS={m['env'].get('OMP_NUM_THREADS')}, "
            f"NUMBA_NUM_THREADS={m['env'].get('NUMBA_NUM_THREADS')}; OPENBLAS_CORETYPE "
            f"{'unset' if not m['env'].get('OPENBLAS_CORETYPE') else m['env']['OPENBLAS_CORETYPE']}; "
            "BLAS: " + ", ".join(f"{b.get('internal_api')} {b.get('version')} {b.get('architecture')}"
                                 for b in m.get("blas", [])),
            f"- source: commit {m.get('commit')}" + (" (src/ modified)" if m.get("src_dirty") else "")
            + f"; vornet imported from {m.get('vornet_module')}"
            + (f" (PYTHONPATH={m['env']['PYTHONPATH']})" if m["env"].get("PYTHONPATH") else ""),
            ""]
    out += ["Figures are medians of interleaved repetitions (tool order rotated each round), "
            "each tool in its own process. \"vornet ×\" is how many times faster vornet is than "
            "that tool (above 1: vornet is faster). \"of limit\" compares a figure with the "
            "machine's own limit measured in the same run. Peak RSS is the worker process's "
            "ru_maxrss (it includes the interpreter and the tool's imports, and file pages "
            "of memory-mapped files that were touched). One-time costs (set-up, warm-up "
            "including numba JIT compilation) are excluded from the figures.", ""]
    out += targets_section(result, limits)
    for group, heading in GROUPS:
        rows = [r for r in result["rows"] if r["group"] == group]
        if not rows:
            continue
        out += [f"## {heading}", ""]
        for row in rows:
            out += row_table(row, limits)
    return "\n".join(out) + "\n"


def fmt_load(loads):
    return "/".join(f"{x:.2f}" for x in loads)


def primary(row):
    for e in row["results"]:
        if e["tool"].startswith("vornet"):
            return e
    return None


def row_table(row, limits):
    lim = row_limit(row, limits)
    unit = row["unit"]
    lines = [f"**{row['title']}** (load {fmt_load(row['load_before'])} → {fmt_load(row['load_after'])})"]
    if lim is not None:
        lines[-1] += f"; limit {fmt_rate(lim, unit)}"
        if row.get("limit_note"):
            lines[-1] += f" ({row['limit_note']})"
    if row["group"] == "walk":
        graph = row["limit_name"].split("-", 1)[1]
        if f"chase-{graph}" in limits:
            lines[-1] += (f"; walking one walk at a time per thread is bounded by half the "
                          f"dependent-read rate, {fmt_rate(limits[f'chase-{graph}'] / 2, unit)}")
    lines += ["",
              "| tool | figure | vornet × | of limit | peak RSS MiB | set-up s | warm-up s | reps | note |",
              "|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    v = primary(row)
    labels = row.get("labels", {})
    for e in row["results"]:
        f = figure(e, row)
        ratio = "" if v is None or e is v else fmt_x(speedup(row, v, e))
        note = "" if e["status"] == "ok" else e["status"]
        if e["status"] != "ok" and (b := timeout_bound(row, e)):
            note += f" (below {fmt_rate(b, unit)})"
            if v is not None and "rate" in v:
                ratio = f"> {v['rate'] / b:.2f}×"
        info = e.get("info") or {}
        if info.get("preprocess_s", 0) > 0.01:
            note += f"preprocessing {info['preprocess_s']:.2f}s (in set-up)"
        if e.get("reps") and e["reps"] > 1:
            spread = (max(e["seconds"]) - min(e["seconds"])) / e["median_s"]
            if spread > 0.2:
                note += ("; " if note else "") + f"spread {spread:.0%}"
        of = ""
        if lim and f:
            of = f"{(lim / f if row.get('lower_is_better') else f / lim):.0%}"
        lines.append("| " + " | ".join([
            labels.get(e["tool"], e["tool"]), fmt_rate(f, unit), ratio, of,
            f"{e['peak_rss_mb']:,.0f}" if e.get("peak_rss_mb") else "—",
            f"{e['setup_s']:.2f}" if e.get("setup_s") is not None else "—",
            f"{e['warm_s']:.2f}" if e.get("warm_s") is not None else "—",
            str(e.get("reps") or 0), note.replace("|", "/")]) + " |")
    return lines + [""]


def fmt_x(x):
    return "—" if x is None else f"{x:.2f}×"


# -------------------------------------------------------------- targets ----


def find(result, row_id):
    for r in result["rows"]:
        if r["id"] == row_id:
            return r
    return None


def entry(row, tool):
    if row is None:
        return None
    for e in row["results"]:
        if e["tool"] == tool:
            return e
    return None


def verdict(value, need, higher=True):
    if value is None:
        return "not measured", ""
    ok = value >= need if higher else value <= need
    margin = (value / need - 1) if higher else (need / value - 1)
    return ("met" if ok else "NOT met"), f"{margin:+.0%}"


def peer_ratio(row, v, peers):
    """vornet's speed-up over the fastest of `peers` that produced a figure;
    a peer that timed out counts with its best possible rate."""
    best, best_tool, note = None, None, []
    for tool in peers:
        e = entry(row, tool)
        if e is None:
            continue
        rate = e.get("rate") or timeout_bound(row, e)
        if rate is None:
            note.append(f"{tool}: {e['status']}")
            continue
        if best is None or rate > best:
            best, best_tool = rate, tool
    if best is None or v is None or "rate" not in v:
        return None, best_tool, note
    return v["rate"] / best, best_tool, note


def targets_section(result, limits):
    rows = []
    walk_graph = "big" if find(result, "walk-uniform-big") else "small"
    wg = walk_graph
    uni = find(result, f"walk-uniform-{wg}")
    vu = entry(uni, "vornet-uniform")
    peers = ["pecanpy-FirstOrderUnweighted", "pecanpy-SparseOTF", "pecanpy-PreComp", "csrgraph",
             "fastnode2vec"]
    r, bt, note = peer_ratio(uni, vu, peers) if uni else (None, None, [])
    rows.append(("batch_random_walk_uniform ≥ 3× fastest peer", f"{fmt_x(r)} over {bt}", *verdict(r, 3)))
    bound = limits.get(f"gather-{wg}")
    frac = vu["rate"] / (bound / 2) if vu and "rate" in vu and bound else None
    rows.append(("batch_random_walk_uniform ≥ 40% of the step bound",
                 f"{frac:.0%}" if frac is not None else "—", *verdict(frac, 0.4)))
    for tag in ("unweighted", "weighted"):
        row = find(result, f"walk-n2v-{tag}-{wg}")
        r, bt, note = peer_ratio(row, entry(row, "vornet"), ["pecanpy-SparseOTF", "pecanpy-PreComp"]) \
            if row else (None, None, [])
        rows.append((f"batch_random_walk p=0.5 q=2 {tag} ≥ 3× PecanPy's fastest mode",
                     f"{fmt_x(r)} over {bt}", *verdict(r, 3)))
    vn = entry(uni, "vornet")
    slow = vu["rate"] / vn["rate"] if vu and vn and "rate" in vu and "rate" in vn else None
    rows.append(("batch_random_walk p=q=1 within 1.2× of batch_random_walk_uniform",
                 f"uniform is {fmt_x(slow)} as fast", *verdict(slow, 1.2, higher=False)))
    for k in (10, 25):
        row = find(result, f"fanout-k{k}-{wg}")
        r, bt, _ = (peer_ratio(row, entry(row, "vornet"), ["numpy", "numpy-2threads"]) if row
                    else (None, None, []))
        rows.append((f"batch_random_fanout K={k} ≥ 5× NumPy", f"{fmt_x(r)} over {bt}", *verdict(r, 5)))
    cg = "big" if find(result, "convert-graph-u-big") else "small"
    for w in ("u", "w"):
        row = find(result, f"convert-graph-{w}-{cg}")
        v = entry(row, "vornet")
        tag = "unweighted" if w == "u" else "weighted"
        for peer in ("pecanpy-read_edg", "csrgraph-read_edgelist"):
            r, _, _ = peer_ratio(row, v, [peer]) if row else (None, None, [])
            rows.append((f"convert_csv_to_vne ({tag}) ≥ 3× {peer}", fmt_x(r), *verdict(r, 3)))
        pa = entry(row, "pyarrow+scipy")
        slower = pa["rate"] / v["rate"] if v and pa and "rate" in v and "rate" in pa else None
        rows.append((f"convert_csv_to_vne ({tag}) time within 1.5× of pyarrow+SciPy",
                     f"{fmt_x(slower)} the time"
                     + (f", {v['rate'] / 1e6:.0f} MB/s of CSV" if v and "rate" in v else ""),
                     *verdict(slower, 1.5, higher=False)))
        mem = (v["peak_rss_mb"] / pa["peak_rss_mb"]
               if v and pa and v.get("peak_rss_mb") and pa.get("peak_rss_mb") and "rate" in v else None)
        rows.append((f"convert_csv_to_vne ({tag}) peak memory ≤ 20% of pyarrow+SciPy's",
                     f"{mem:.0%}" if mem is not None else "—", *verdict(mem, 0.2, higher=False)))
        general = entry(row, "vornet-convert_edge_list")
        slower = v["rate"] / general["rate"] if v and general and "rate" in v and "rate" in general else None
        rows.append((f"convert_edge_list ({tag}) time within 1.1× of convert_csv_to_vne",
                     f"{fmt_x(slower)} the time", *verdict(slower, 1.1, higher=False)))
    row = find(result, f"convert-strings-{cg}")
    v = entry(row, "vornet")
    r, _, _ = peer_ratio(row, v, ["pecanpy-read_edg"]) if row else (None, None, [])
    rows.append(("convert_edge_list (string ids) ≥ 3× pecanpy-read_edg", fmt_x(r), *verdict(r, 3)))
    pa = entry(row, "pyarrow+factorize+scipy")
    slower = pa["rate"] / v["rate"] if v and pa and "rate" in v and "rate" in pa else None
    rows.append(("convert_edge_list (string ids) time within 2× of pyarrow+factorize+SciPy",
                 f"{fmt_x(slower)} the time", *verdict(slower, 2, higher=False)))
    measured = v and pa and "rate" in v and v.get("peak_rss_mb") and pa.get("peak_rss_mb")
    mem = v["peak_rss_mb"] / pa["peak_rss_mb"] if measured else None
    rows.append(("convert_edge_list (string ids) peak memory ≤ 30% of pyarrow+factorize+SciPy's",
                 f"{mem:.0%}" if mem is not None else "—", *verdict(mem, 0.3, higher=False)))
    row = find(result, "convert-features")
    r, _, _ = peer_ratio(row, entry(row, "vornet"), ["pandas+tofile"]) if row else (None, None, [])
    rows.append(("convert_csv_to_vnd ≥ 2× pandas read_csv + tofile", fmt_x(r), *verdict(r, 2)))
    for kind, tool in (("graph", "vornet-Graph"), ("features", "vornet-FeatureStore")):
        small = entry(find(result, f"open-{kind}-10MB"), tool)
        large = entry(find(result, f"open-{kind}-1GB"), tool)
        g = ((1 / large["rate"]) / (1 / small["rate"])
             if small and large and "rate" in small and "rate" in large else None)
        rows.append((f"{tool.split('-')[1]} opens a 1 GB file in the time of a 10 MB one (≤ 1.5×)",
                     f"{fmt_x(g)} the 10 MB time"
                     + (f" ({1e6 / large['rate']:.1f} µs vs {1e6 / small['rate']:.1f} µs)" if g else ""),
                     *verdict(g, 1.5, higher=False)))
    row = find(result, "feature-rows")
    r, _, _ = peer_ratio(row, entry(row, "vornet-get_data"), ["numpy.memmap"]) if row else (None, None, [])
    rows.append(("get_data at least as fast as a numpy.memmap row copy", fmt_x(r), *verdict(r, 1)))
    lines = ["## Targets", "",
             f"Judged on the {wg} graph for walks and fan-out and the {cg} graph for conversion.", "",
             "| target | measured | verdict | margin |", "|---|---|---|---|"]
    lines += [f"| {a} | {b} | {c} | {d} |" for a, b, c, d in rows]
    return lines + [""]
