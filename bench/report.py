"""Turns a run's JSON into the Markdown results table and the target verdicts."""

import re

GROUPS = [("limit", "Machine limits"), ("check", "Exactness of the walks"),
          ("walk", "Random walks"), ("fanout", "Neighbour fan-out"),
          ("minibatch", "Mini-batches and batch lookups"), ("convert", "Conversion from CSV"),
          ("open", "Opening files"), ("features", "Feature rows")]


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


def exactness(result):
    """{setting: {tool: (passed, message)}} from the check rows; passed is
    None when the tool was not checked (skipped, failed to run)."""
    out = {}
    for row in result["rows"]:
        if row["group"] != "check":
            continue
        tools = out.setdefault(row["setting"], {})
        for e in row["results"]:
            res = (e.get("extra") or {}).get("check")
            if res is None:
                tools[e["tool"]] = (None, e["status"])
            else:
                tools[e["tool"]] = (res["passed"], "; ".join(res["failures"]) or "passed")
    return out


def judged(result, row, e):
    """(True, "") when a walk tool's figure in this row counts: the tool passed
    the exactness check of the row's setting and every step of its timed walks
    was an edge; else (False, why)."""
    violation = (e.get("extra") or {}).get("violation")
    if violation:
        return False, f"WRONG: {violation}"
    if row.get("setting") is None or e["tool"].startswith("vornet"):
        return True, ""
    passed, msg = exactness(result).get(row["setting"], {}).get(e["tool"], (None, "no check row"))
    if passed:
        return True, ""
    if passed is False:
        return False, "WRONG: fails the exactness check"
    return False, f"not checked ({msg})"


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
        if group == "check":
            out += CHECK_INTRO
        for row in rows:
            out += check_table(row) if group == "check" else row_table(row, limits, result)
    return "\n".join(out) + "\n"


def fmt_load(loads):
    return "/".join(f"{x:.2f}" for x in loads)


def primary(row):
    for e in row["results"]:
        if e["tool"].startswith("vornet"):
            return e
    return None


CHECK_INTRO = [
    "Every walk tool draws walks on a small graph (hubs and degree-1 nodes, unweighted and "
    "weighted) and each transition prev -> cur -> next is compared with the exact node2vec rate: "
    "every step must be an edge; each cell (prev, cur, next) gets an exact two-sided binomial "
    "test, Bonferroni-corrected over all cells; the totals of returns, moves to a common "
    "neighbour and outward moves are held against their expectations with Freedman's "
    "martingale tail bound. A correct tool fails with probability below 1e-6. A tool that "
    "fails gets no ratio in the targets, and neither does one whose timed "
    "walks step along a non-edge (every step of its first timed batch is checked).", ""]


def check_table(row):
    lines = [f"**{row['title']}**", "",
             "| tool | verdict | transitions | contexts | cells | what failed |",
             "|---|---|---:|---:|---:|---|"]
    labels = row.get("labels", {})
    for e in row["results"]:
        res = (e.get("extra") or {}).get("check")
        if res is None:
            lines.append(f"| {labels.get(e['tool'], e['tool'])} | not checked | | | | "
                         f"{e['status'].replace('|', '/')} |")
            continue
        lines.append("| " + " | ".join([
            labels.get(e["tool"], e["tool"]), "passed" if res["passed"] else "**FAILED**",
            f"{res['transitions']:,}", f"{res.get('contexts', 0):,}", f"{res.get('cells', 0):,}",
            "; ".join(res["failures"]).replace("|", "/")]) + " |")
    return lines + [""]


def row_table(row, limits, result):
    lim = row_limit(row, limits)
    unit = row["unit"]
    lines = [f"**{row['title']}** (load {fmt_load(row['load_before'])} → {fmt_load(row['load_after'])})"]
    if lim is not None:
        lines[-1] += f"; limit {fmt_rate(lim, unit)}"
        if row.get("limit_note"):
            lines[-1] += f" ({row['limit_note']})"
    if row["group"] == "walk" and row.get("limit_name"):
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
        ok, why = judged(result, row, e) if f is not None else (True, "")
        if not ok:
            note = why + ("; " + note if note else "")
        info = e.get("info") or {}
        tree = (e.get("extra") or {}).get("tree_pss_peak_mb")
        if tree:
            note += ("; " if note else "") + f"peak Pss with its worker processes {tree:,.0f} MiB"
        if info.get("preprocess_s", 0) > 0.01:
            note += ("; " if note else "") + f"preprocessing {info['preprocess_s']:.2f}s (in set-up)"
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


def peer_ratio(row, v, peers, result=None):
    """vornet's speed-up over the fastest of `peers` that produced a figure
    (and, given the run's result, passed the exactness check); a peer that
    timed out counts with its best possible rate. Returns (ratio, tool, notes)."""
    best, best_tool, wrong, absent = None, None, [], []
    for tool in peers:
        e = entry(row, tool)
        if e is None:
            continue
        rate = e.get("rate") or timeout_bound(row, e)
        if rate is None:
            absent.append(f"{tool}: {e['status'].removeprefix('skipped: ')}")
            continue
        if result is not None:
            ok, why = judged(result, row, e)
            if not ok:
                wrong.append(f"{tool} not judged: {why.removeprefix('WRONG: ')}")
                continue
        if best is None or rate > best:
            best, best_tool = rate, tool
    # Peers that did not run are named only when no peer could be judged.
    note = wrong + (absent if best is None else [])
    if best is None or v is None or "rate" not in v:
        return None, best_tool, note
    return v["rate"] / best, best_tool, note


def peers_of(row):
    return [e["tool"] for e in row["results"] if not e["tool"].startswith("vornet")] if row else []


def rate(e):
    return e["rate"] if e and "rate" in e else None


def ratio_of(a, b):
    return a / b if a is not None and b is not None else None


def targets_section(result, limits):
    rows = []

    def add(target, measured, value, need, higher=True, notes=()):
        v, margin = verdict(value, need, higher)
        if notes:
            measured += " (" + "; ".join(notes) + ")"
        rows.append((target, measured.replace("|", "/"), v, margin))

    def vs_peers(target, row, tool, need, peers=None):
        v = entry(row, tool)
        r, bt, notes = (peer_ratio(row, v, peers if peers is not None else peers_of(row), result)
                        if row else (None, None, []))
        if row is None:
            notes = ["row not run"]
        elif bt is None and not notes:
            notes = ["no peer in this row"]
        add(target, f"{fmt_x(r)} over {bt}" if r is not None else "—", r, need, notes=notes)

    wg = "big" if find(result, "walk-uniform-big") else "small"
    for p, q in (("0.5", "2"), ("2", "0.5")):
        for tag in ("unweighted", "weighted"):
            for kind, starts in (("walk-n2v", "random nodes"), ("walk-n2v-all", "every node")):
                row = find(result, f"{kind}-p{p}-q{q}-{tag}-{wg}")
                vs_peers(f"batch_random_walk p={p} q={q} {tag}, from {starts}: ≥ 2× the fastest "
                         "correct peer", row, "vornet", 2)
    for tag in ("unweighted", "weighted"):
        row = find(result, f"walk-first-batch-{tag}-{wg}")
        first, warm = entry(row, "vornet-first"), entry(row, "vornet-warm")
        x = ratio_of(rate(warm), rate(first))
        add(f"first node2vec batch ({tag}) on a freshly opened Graph within 1.5× of a warm batch",
            f"{fmt_x(x)} the warm batch's time", x, 1.5, higher=False)
    uni = find(result, f"walk-uniform-{wg}")
    vu = entry(uni, "vornet-uniform")
    bound = limits.get(f"gather-{wg}")
    frac = rate(vu) / (bound / 2) if rate(vu) and bound else None
    add("batch_random_walk_uniform ≥ 90% of the step bound",
        f"{frac:.0%}" if frac is not None else "—", frac, 0.9)
    vs_peers("batch_random_walk_uniform ≥ 2× every correct peer", uni, "vornet-uniform", 2,
             [t for t in peers_of(uni)])
    for k in (10, 25):
        row = find(result, f"fanout-k{k}-{wg}")
        v = entry(row, "vornet")
        lim = row_limit(row, limits) if row else None
        if k == 10:
            add("batch_random_fanout K=10 ≥ 150 M samples/s",
                (f"{fmt_rate(rate(v), 'samples/s')}"
                 + (f", {rate(v) / lim:.0%} of the bound {fmt_rate(lim, 'samples/s')} (K x half "
                    "the 2-process random-read rate: one offset read and one neighbour-run "
                    "read per row)" if rate(v) and lim else "")) if rate(v) else "—",
                rate(v) / 1e6 if rate(v) else None, 150)
        vs_peers(f"batch_random_fanout K={k} ≥ 2× the fastest peer sampler that installs", row,
                 "vornet", 2, ["pyg-lib", "torch-sparse", "dgl"])
    for tag, w in (("unweighted", "u"), ("weighted", "w")):
        cg = "big" if find(result, "convert-graph-u-big") else "small"
        row = find(result, f"convert-graph-{w}-{cg}")
        v, pa = entry(row, "vornet"), entry(row, "pyarrow+scipy")
        add(f"convert_csv_to_vne ({tag}) ≥ 300 MB/s of CSV",
            fmt_rate(rate(v), "B/s"), rate(v) / 1e6 if rate(v) else None, 300)
        x = ratio_of(rate(v), rate(pa))
        add(f"convert_csv_to_vne ({tag}) ≥ 5× pyarrow+SciPy", fmt_x(x), x, 5)
        mem = (v["peak_rss_mb"] / pa["peak_rss_mb"]
               if v and pa and v.get("peak_rss_mb") and pa.get("peak_rss_mb") else None)
        add(f"convert_csv_to_vne ({tag}) peak memory ≤ 20% of pyarrow+SciPy's",
            f"{mem:.0%}" if mem is not None else "—", mem, 0.2, higher=False)
        x = ratio_of(rate(v), rate(entry(row, "vornet-convert_edge_list")))
        add(f"convert_edge_list ({tag}, comma, integer ids) within 1.1× of convert_csv_to_vne",
            f"{fmt_x(x)} its time", x, 1.1, higher=False)
    row = find(result, f"convert-strings-{cg}")
    vs_peers("convert_edge_list, string ids relabelled: ≥ 5× pyarrow + pandas.factorize + SciPy",
             row, "vornet", 5, ["pyarrow+factorize+scipy"])
    row = find(result, "convert-features")
    v = entry(row, "vornet")
    add("convert_csv_to_vnd ≥ 500 MB/s of CSV", fmt_rate(rate(v), "B/s"),
        rate(v) / 1e6 if rate(v) else None, 500)
    x = ratio_of(rate(v), rate(entry(row, "pandas+tofile")))
    add("convert_csv_to_vnd ≥ 3× pandas read_csv + tofile", fmt_x(x), x, 3)

    for hops in ("25-10", "10-5"):  # [10, 5] last: the one-hop glue row below is its
        row = find(result, f"minibatch-{hops}-{wg}")
        v = entry(row, "vornet")
        pyg = entry(row, "pyg-NeighborLoader")
        if not rate(pyg):
            continue
        fanouts = "[" + hops.replace("-", ", ") + "]"
        vs_peers(f"sample_minibatch {fanouts}, batch 1,024: ≥ 3× PyG NeighborLoader", row,
                 "vornet", 3, ["pyg-NeighborLoader"])
        mem = (v["peak_rss_mb"] / pyg["peak_rss_mb"]
               if v and v.get("peak_rss_mb") and pyg.get("peak_rss_mb") else None)
        add(f"sample_minibatch {fanouts} peak memory ≤ 1/3 of PyG's",
            f"{mem:.0%}" if mem else "—", mem, 1 / 3, higher=False)
    if not rate(pyg):
        why = pyg["status"] if pyg else "not run"
        vs_peers("sample_minibatch [10, 5], batch 1,024: ≥ 3× the NumPy sampler (PyG "
                 "NeighborLoader does not run here)", row, "vornet", 3, ["numpy"])
        rows[-1] = (rows[-1][0], rows[-1][1] + f" (PyG: {why})".replace("|", "/"), *rows[-1][2:])
        add("sample_minibatch peak memory ≤ 1/3 of PyG's", "—", None, 1 / 3, higher=False,
            notes=["PyG NeighborLoader does not run here"])
    vs_peers("sample_minibatch [10, 5], batch 1,024: ≥ 5× the one-hop glue", row, "vornet", 5,
             ["vornet-one-hop-glue"])
    row = next((r for r in result["rows"] if r["id"].startswith("gnn-epoch-")), None)
    vs_peers("GraphSAGE epoch with MiniBatchLoader, 2 workers: ≥ 2× PyG NeighborLoader", row,
             "vornet-MiniBatchLoader", 2, ["pyg-NeighborLoader"])
    ours, pyg = entry(row, "vornet-MiniBatchLoader"), entry(row, "pyg-NeighborLoader")
    tree = [((e or {}).get("extra") or {}).get("tree_pss_peak_mb") for e in (ours, pyg)]
    mem = tree[0] / tree[1] if all(tree) else None
    add("GraphSAGE epoch peak memory (Pss with the workers) ≤ 1/2 of PyG's",
        f"{mem:.0%}" if mem else "—", mem, 1 / 2, higher=False,
        notes=[] if mem or not pyg else [pyg["status"]])
    row = next((r for r in result["rows"] if r["id"].startswith("embed-")), None)
    vs_peers("vornet embed end to end (walks + gensim) ≥ 2× the faster of PecanPy and fastnode2vec",
             row, "vornet", 2)
    ours = entry(row, "vornet")
    pecanpy = [e for e in (entry(row, "pecanpy-SparseOTF"), entry(row, "pecanpy-PreComp"))
               if e and e.get("peak_rss_mb")]
    mem = (ours["peak_rss_mb"] / min(e["peak_rss_mb"] for e in pecanpy)
           if ours and ours.get("peak_rss_mb") and pecanpy else None)
    add("vornet embed peak memory ≤ 1/3 of PecanPy's (its leaner mode)",
        f"{mem:.0%}" if mem else "—", mem, 1 / 3, higher=False)
    for row_id, tool, what in ((f"batch-degrees-{wg}", "vornet-get_degrees", "get_degrees"),
                               ("feature-batch-rows", "vornet-get_rows", "get_rows")):
        row = find(result, row_id)
        x = ratio_of(rate(entry(row, "numpy.memmap")), rate(entry(row, tool)))
        add(f"{what} within 1.5× of a NumPy gather on a memmap", f"{fmt_x(x)} its time", x, 1.5,
            higher=False)
    row = find(result, f"fanout-weighted-k10-{wg}")
    weighted = entry(row, "vornet-weighted")
    x = ratio_of(rate(entry(row, "vornet")), rate(weighted))
    add("weighted fan-out K=10 within 2× the time of unweighted fan-out", f"{fmt_x(x)} the time",
        x, 2, higher=False, notes=[weighted["status"]] if weighted and x is None else [])
    for row_id, what in ((f"walk-seeded-{wg}", "batch_random_walk"),
                         (f"fanout-seeded-k10-{wg}", "batch_random_fanout")):
        row = find(result, row_id)
        seeded = entry(row, "vornet-seeded")
        x = ratio_of(rate(entry(row, "vornet")), rate(seeded))
        notes = [seeded["status"]] if seeded and x is None else []
        add(f"{what} seeded within 1.1× of unseeded", f"{fmt_x(x)} the time", x, 1.1,
            higher=False, notes=notes)

    # Cost cliffs: each against its own easy case. A fan-out row's cost is
    # K / rate, so "within 2x of K/64 times the K = 64 row" is a rate ratio.
    for tool, what in (("vornet", "batch_random_fanout"),
                       ("vornet-sample_minibatch", "sample_minibatch")):
        base = rate(entry(find(result, "cliff-fanout-hub-k64"), tool))
        for k in (65, 256, 1024):
            x = ratio_of(base, rate(entry(find(result, f"cliff-fanout-hub-k{k}"), tool)))
            add(f"{what} K={k} at a 2^20 hub: a row within 2× of K/64 K=64 rows",
                f"{fmt_x(x)} K/64 K=64 rows", x, 2.0, higher=False)
    for log_degree in (16, 18):
        row = find(result, f"cliff-walk-hub-2^{log_degree}")
        easy = rate(entry(row, "p=1 q=2"))
        for tool in ("p=1 q=1e30", "p=1e-30 q=1", "p=1e30 q=1e30"):
            x = ratio_of(easy, rate(entry(row, tool)))
            add(f"node2vec step at a 2^{log_degree} hub, {tool}: within 20× of p=1 q=2",
                f"{fmt_x(x)} the time", x, 20.0, higher=False)
    row = find(result, "cliff-walk-uneven-weights")
    x = ratio_of(rate(entry(row, "even")), rate(entry(row, "uneven")))
    add("weighted node2vec over 200k nodes, uneven weights within 1.3× of even",
        f"{fmt_x(x)} the time", x, 1.3, higher=False)

    lines = ["## Targets", "",
             f"Judged on the {wg} graph. Ratios are against peers in the same run; a walk peer "
             "counts only once its walks passed the exactness check below.", "",
             "| target | measured | verdict | margin |", "|---|---|---|---|"]
    lines += [f"| {a} | {b} | {c} | {d} |" for a, b, c, d in rows]
    return lines + [""]
