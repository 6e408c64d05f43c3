"""convert_csv_to_vnd: the file it writes, byte for byte against an independent
writer, its two messages, how each element type reads a
field, and what it leaves behind when it fails."""

import functools
import math
import os
import random
import struct

import numpy as np
import pytest
from support.featurefiles import feature_bytes

import vornet

NUMPY = {vornet.INT32: "<i4", vornet.INT64: "<i8", vornet.FLOAT32: "<f4", vornet.FLOAT64: "<f8"}


def convert(tmp_path, text, dtype):
    """Converts `text` and returns the bytes of the feature file."""
    csv = tmp_path / "table.csv"
    csv.write_bytes(text.encode() if isinstance(text, str) else text)
    out = tmp_path / "features.vnd"
    vornet.convert_csv_to_vnd(str(csv), str(out), dtype)
    return out.read_bytes()


def test_worked_example(tmp_path, capfd):
    data = convert(tmp_path, "node,a,b\n0,1.5,2\n2,3,4\n", vornet.FLOAT32)
    assert len(data) == 56
    assert data == feature_bytes([[1.5, 2.0], [0, 0], [3.0, 4.0]], 2)
    assert capfd.readouterr().out == (
        "CSV Analysis Complete. Num Nodes: 3, Feature Dim: 2\n"
        "Creating binary file of size 0MB...\n"
    )


@pytest.mark.parametrize("text", ["", "node,a,b\n", "5\n7\n", "-1,2\n", "\n\n"],
                         ids=["empty", "header-only", "no-comma", "negative-id", "blank-lines"])
def test_tables_without_data_lines(tmp_path, capfd, text):
    data = convert(tmp_path, text, vornet.INT64)
    assert data == struct.pack("<8sIiQQ", b"VNDATA26", 0, 1, 1, 0)
    assert capfd.readouterr().out == (
        "CSV Analysis Complete. Num Nodes: 1, Feature Dim: 0\n"
        "Creating binary file of size 0MB...\n"
    )


# Tables: text, expected matrix (INT32).
TABLES = [
    pytest.param("4,1,2,\n", [[0, 0, 0]] * 4 + [[1, 2, 0]], id="trailing-comma-is-a-field"),
    pytest.param("0,1,2\n1,5,6,7,8\n2,9\n", [[1, 2], [5, 6], [9, 0]], id="long-cut-short-zero"),
    pytest.param("1,5,6,7\n1,9\n", [[0, 0, 0], [9, 6, 7]], id="repeat-overwrites-its-fields"),
    pytest.param("0,1\n-1,2\n 2,3\n\ufeff3,4\n,5\n1,6\n", [[1], [6]], id="skipped-lines"),
    pytest.param("7abc,1,2\n", [[0, 0]] * 7 + [[1, 2]], id="junk-after-id"),
    pytest.param("2,1,2\n0,3,4\n", [[3, 4], [0, 0], [1, 2]], id="reordered-with-gap"),
    pytest.param("0,x,2, 3,+4,,5\n", [[0, 2, 0, 0, 0, 5]], id="non-numbers-keep-columns"),
    pytest.param("0,1,2\r\n1,3,4\r\n", [[1, 2], [3, 4]], id="crlf"),
    pytest.param("0,1,2\n1,3,4", [[1, 2], [3, 4]], id="no-final-newline"),
    pytest.param("0,1,2\n1,3," + "9" * (3 << 20) + "\n2,5,6\n", [[1, 2], [3, 0], [5, 6]],
                 id="line-longer-than-a-read-block"),
    pytest.param("0," + ",".join(map(str, range(3000))) + "\n",
                 [list(range(3000))], id="many-fields"),
]


@pytest.mark.parametrize("text, matrix", TABLES)
def test_tables(tmp_path, text, matrix):
    assert convert(tmp_path, text, vornet.INT32) == feature_bytes(matrix, 0)


# Fields as each type reads them: dtype, field, stored value (0 for a non-number).
FIELDS = [
    (vornet.INT32, "3.9", 3), (vornet.INT32, "-12", -12), (vornet.INT32, "1e3", 1),
    (vornet.INT32, "2147483647", 2**31 - 1), (vornet.INT32, "2147483648", 0),
    (vornet.INT32, "+5", 0), (vornet.INT32, " 5", 0), (vornet.INT32, "", 0),
    (vornet.INT64, "-9223372036854775808", -2**63), (vornet.INT64, "9223372036854775808", 0),
    (vornet.INT64, "0x10", 0), (vornet.INT64, "12\"", 12),
    (vornet.FLOAT32, "1.5", 1.5), (vornet.FLOAT32, "0.1", float(np.float32(0.1))),
    (vornet.FLOAT32, "-inf", -math.inf), (vornet.FLOAT32, "1e39", math.inf),
    (vornet.FLOAT32, "0x1p3", 0.0), (vornet.FLOAT32, ".5e1x", 5.0),
    (vornet.FLOAT64, "1e3", 1000.0), (vornet.FLOAT64, "Infinity", math.inf),
    (vornet.FLOAT64, "2.2250738585072014e-308", 2.2250738585072014e-308),
    (vornet.FLOAT64, "abc", 0.0), (vornet.FLOAT64, "+1", 0.0),
]


# Numbers out of the type's range: stored as the edge converter stores weights
# (strtof's infinities and zeros), integers as 0, and counted in one extra line.
OUT_OF_RANGE = [
    # dtype          fields of one line                              stored                       out of range
    (vornet.INT32,   ["2147483648", "-2147483649", "5"],             [0, 0, 5],                   2),
    (vornet.INT64,   ["9223372036854775808", "-9223372036854775809"], [0, 0],                     2),
    (vornet.FLOAT32, ["1e39", "-1e39", "1e-50", "-1e-50", "0.5"],
     [math.inf, -math.inf, 0.0, -0.0, 0.5], 4),
    (vornet.FLOAT64, ["1e400", "4e-400", "1e300"],                   [math.inf, 0.0, 1e300],      2),
]


@pytest.mark.parametrize("dtype, fields, values, count", OUT_OF_RANGE)
def test_values_out_of_range_are_counted(tmp_path, capfd, dtype, fields, values, count):
    line = ",".join(fields)
    data = convert(tmp_path, f"0,{line}\n1,{line}\n", dtype)
    stored = feature_bytes([values, values], dtype.value)
    assert data == stored  # bytes: -0.0 differs from 0.0
    stored_as = "0" if dtype in (vornet.INT32, vornet.INT64) else "inf, -inf or 0"
    assert capfd.readouterr().out.splitlines()[-1] == \
        f"Values that do not fit {dtype.name}, stored as {stored_as}: {2 * count}"


def test_no_extra_line_without_values_out_of_range(tmp_path, capfd):
    # Text, empty fields and signs that do not parse are not numbers out of range.
    convert(tmp_path, "0,abc,,+1,-,1e38\n", vornet.FLOAT32)
    assert capfd.readouterr().out.splitlines()[-1] == "Creating binary file of size 0MB..."


@pytest.mark.parametrize("dtype, field, value", FIELDS)
def test_fields_by_type(tmp_path, dtype, field, value):
    data = convert(tmp_path, f"0,{field},7\n", dtype)
    assert data == feature_bytes([[value, 7]], dtype.value)


@pytest.mark.parametrize("field", ["NaN", "nan(123)", "-nan"])
def test_nan_fields(tmp_path, field):
    row = np.frombuffer(convert(tmp_path, f"0,{field}\n", vornet.FLOAT64), "<f8", offset=32)
    assert math.isnan(row[0])


@pytest.mark.parametrize("dtype", list(vornet.DataType), ids=lambda d: d.name)
def test_round_trip_through_feature_store(tmp_path, dtype):
    rng = random.Random(int(dtype.value))
    numpy_dtype = np.dtype(NUMPY[dtype])
    floating = numpy_dtype.kind == "f"
    ids = list(range(0, 200, 3)) + [57, 200]  # gaps, a repeat, the largest last
    rng.shuffle(ids)
    expected = np.zeros((201, 5), numpy_dtype)
    lines = ["id,f0,f1,f2,f3,f4"]
    for node in ids:
        if floating:
            row = [float(numpy_dtype.type(rng.uniform(-1e6, 1e6))) for _ in range(5)]
        else:
            info = np.iinfo(numpy_dtype)
            row = [rng.randint(int(info.min), int(info.max)) for _ in range(5)]
        expected[node] = row
        lines.append(f"{node}," + ",".join(repr(v) for v in row))
    (tmp_path / "t.csv").write_text("\n".join(lines) + "\n")
    out = str(tmp_path / "t.vnd")
    vornet.convert_csv_to_vnd(str(tmp_path / "t.csv"), out, dtype)

    store = vornet.FeatureStore(out)
    assert (store.num_nodes, store.feature_dim) == (201, 5)
    tensor = store.get_tensor()
    assert tensor.dtype == numpy_dtype
    np.testing.assert_array_equal(tensor, expected)
    for node in (0, 57, 200, 1):
        np.testing.assert_array_equal(store.get_data(node), expected[node])


@pytest.mark.parametrize("largest, megabytes", [(262_134, 0), (262_135, 1)])
def test_size_message_in_whole_mebibytes(tmp_path, capfd, largest, megabytes):
    data = convert(tmp_path, f"0,1\n{largest},2\n", vornet.INT32)
    assert len(data) == 32 + 4 * (largest + 1)
    assert capfd.readouterr().out.endswith(f"Creating binary file of size {megabytes}MB...\n")


@pytest.mark.parametrize("text, message", [
    ("18446744073709551615,1\n",
     "Node id 18446744073709551615 is too large: num_nodes would not fit in 64 bits"),
    ("0,1,2\n9223372036854775807,1\n",
     r"The feature file would be larger than 2\^64 - 1 bytes "
     r"\(num_nodes 9223372036854775808 x feature_dim 2\)"),
    # 32 + 8 N > 2^63 - 1
    ("1152921504606846976,1\n", r"Failed to set file pointer: .*/features\.vnd: File too large"),
])
def test_sizes_that_do_not_fit_are_refused_before_writing(tmp_path, text, message):
    (tmp_path / "features.vnd").write_bytes(b"previous")
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        convert(tmp_path, text, vornet.INT64)
    assert sorted(os.listdir(tmp_path)) == ["features.vnd", "table.csv"]
    assert (tmp_path / "features.vnd").read_bytes() == b"previous"


def test_replacing_a_mapped_feature_file(tmp_path):
    out = str(tmp_path / "f.vnd")
    (tmp_path / "a.csv").write_text("0,1,2\n")
    (tmp_path / "b.csv").write_text("0,7\n1,8\n")
    vornet.convert_csv_to_vnd(str(tmp_path / "a.csv"), out, vornet.INT32)
    old = vornet.FeatureStore(out)
    vornet.convert_csv_to_vnd(str(tmp_path / "b.csv"), out, vornet.INT32)
    assert old.get_tensor().tolist() == [[1, 2]]
    assert vornet.FeatureStore(out).get_tensor().tolist() == [[7], [8]]


@pytest.mark.parametrize("dtype, stored", [
    (2, vornet.FLOAT32), (vornet.INT64, vornet.INT64), (vornet.DataType.FLOAT64, vornet.FLOAT64),
    ("FLOAT32", vornet.FLOAT32),
])
def test_dtype_argument(tmp_path, dtype, stored):
    (tmp_path / "t.csv").write_text("0,1\n")
    vornet.convert_csv_to_vnd(str(tmp_path / "t.csv"), str(tmp_path / "f.vnd"), dtype=dtype)
    assert struct.unpack_from("<i", (tmp_path / "f.vnd").read_bytes(), 12) == (stored.value,)


@pytest.mark.parametrize("args", [
    ("t.csv", "f.vnd"),
    ("t.csv", "f.vnd", 7),
    ("t.csv", "f.vnd", -1),
    ("t.csv", "f.vnd", 2.0),
    ("t.csv", "f.vnd", "FLOAT16"),
])
def test_argument_conversion_errors(tmp_path, args):
    (tmp_path / "t.csv").write_text("0,1\n")
    with pytest.raises(TypeError):
        vornet.convert_csv_to_vnd(*[str(tmp_path / a) if i < 2 else a for i, a in enumerate(args)])
    assert not (tmp_path / "f.vnd").exists()


def test_docstring():
    assert vornet.convert_csv_to_vnd.__doc__.endswith(
        "Convert a CSV data to Vornet data format (.vnd).")


def convert_table(csv, out):
    vornet.convert_csv_to_vnd(csv, out, vornet.FLOAT32, quiet=True)
    with open(out, "rb") as f:
        return f.read()


@functools.cache
def large_table(repeats):
    """A table of several blocks, rows in random order, and its file's bytes.
    With repeats, some ids come back later on a shorter line, whose fields
    overwrite the first ones and leave the rest."""
    rng = np.random.default_rng(5)
    n, dim = 60_000, 16
    values = (rng.integers(-1000, 1000, (n, dim)) / 16).astype(np.float32)
    order = rng.permutation(n)
    lines = [f"{v}," + ",".join(map(str, values[v].tolist())) for v in order.tolist()]
    expected = values.copy()
    if repeats:
        position = {v: i for i, v in enumerate(order.tolist())}
        for v in rng.choice(n, 50, replace=False).tolist():
            # Somewhere after the id's first line: 50 insertions move it by 50 at most.
            lines.insert(int(rng.integers(position[v] + 51, len(lines) + 51)), f"{v},-1.5,-2.5")
            expected[v, :2] = [-1.5, -2.5]
    return "\n".join(lines) + "\n", feature_bytes(expected, vornet.FLOAT32.value)


# The fill pass stores rows on every thread count; an id on two lines takes
# the later line's fields, as one reading in file order gives them.
@pytest.mark.parametrize("repeats", [False, True], ids=["distinct-ids", "repeated-ids"])
def test_large_table_on_every_thread_count(tmp_path, teams, repeats):
    text, expected = large_table(repeats)
    csv = tmp_path / "table.csv"
    csv.write_text(text)
    assert csv.stat().st_size > 3 * (2 << 20)  # more than three blocks of 2 MiB
    assert teams.run(convert_table, str(csv), str(tmp_path / "f.vnd")) == expected
