"""dovra.extract, list and pending against the command and the corpus."""
import io
import os
import threading

import pytest

import dovra
from conftest import CORPUS, SAMPLE, contents
from messages import mbox, partial_series, payload, with_attachments


def read(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.mark.parametrize("kind", ["path", "bytes", "memoryview", "file", "bytesio", "readonly"])
def test_every_source_gives_the_command_files(kind, tmp_path, command):
    expected = tmp_path / "command"
    command("extract", "-o", str(expected), SAMPLE)
    data = read(SAMPLE)

    class ReadOnly:  # read() and no readinto
        def __init__(self):
            self.f = io.BytesIO(data)

        def read(self, n):
            return self.f.read(min(n, 7))  # short reads

    source = {"path": SAMPLE, "bytes": data, "memoryview": memoryview(data), "file": open(SAMPLE, "rb"),
              "bytesio": io.BytesIO(data), "readonly": ReadOnly()}[kind]
    files = dovra.extract(source, tmp_path / "out")
    assert [f.size for f in files] == [len(v) for v in [read(f.path) for f in files]]
    got, want = contents(tmp_path / "out"), contents(expected)
    # Generated names differ from run to run; contents and given names do not.
    assert sorted(got.values()) == sorted(want.values())
    assert {n for n in got if not n.startswith("vq")} == {n for n in want if not n.startswith("vq")}
    assert all(f.problem is None for f in files)
    # Type and part number as the command's listing tells them.
    listed = [(e["part"], e["type"]) for e in command("list", SAMPLE)]
    assert sorted((f.part, f.type) for f in files) == sorted(listed)


CASES = ["typical", "partial_order_3_1_2", "scan_subject_order_2_3_1", "mua_outlook_crlf_tnef",
         "mua_thunderbird_mixed", "uu_description_posting", "partial_in_multipart"]
OPTIONS = [  # (keywords, the command's flags)
    ({}, []),
    ({"attachments_only": True}, ["--attachments-only"]),
    ({"raw_names": True}, ["--raw-names"]),
    ({"keep_tnef": True}, ["--keep-tnef"]),
    ({"no_decode": ["tnef", "uuencode"]}, ["--no-decode", "tnef,uuencode"]),
    ({"keep_crlf": True, "text_lf": True}, ["--keep-crlf", "--text-lf"]),
]


@pytest.mark.parametrize("keywords,flags", OPTIONS)
def test_list_tells_what_the_command_lists(keywords, flags, command):
    for case in CASES:
        path = os.path.join(CORPUS, case)
        want = command("list", *flags, path)
        got = []
        for e in dovra.list(path, **keywords):
            entry = {"message": e.message, "name": None, "type": e.type, "size": e.size}
            if isinstance(e, dovra.Piece):
                entry["piece"] = {"id": e.id, "number": e.number, "total": e.total}
            else:
                entry["name"] = e.name
                entry["part"] = e.part or ""
            got.append(entry)
        assert got == want, case


def test_an_mbox_path_gives_numbered_messages(tmp_path, command):
    messages = [with_attachments(f"m{i}", "From here on, a line that begins with From.\n",
                                 [(f"f{i}.bin", "application/octet-stream", payload(i, 3000))]) for i in range(3)]
    box = tmp_path / "box"
    box.write_bytes(mbox(messages))
    files = dovra.extract(box, tmp_path / "out")
    want = command("extract", "-o", str(tmp_path / "want"), str(box))
    assert [(f.message, os.path.basename(f.path)) for f in files if f.name.startswith("f")] == \
        [(w["message"], os.path.basename(w["file"])) for w in want if not os.path.basename(w["file"]).startswith("vq")]
    assert read(tmp_path / "out" / "f2.bin") == payload(2, 3000)


@pytest.mark.parametrize("keywords,error", [
    ({"colour": True}, TypeError),
    ({"pending_max_bytes": "lots"}, ValueError),
    ({"pending_max_count": -1}, ValueError),
    ({"no_decode": ["zip"]}, ValueError),
])
def test_options_refused(keywords, error, tmp_path):
    with pytest.raises(error):
        dovra.extract(SAMPLE, tmp_path, **keywords)


def test_list_refuses_the_options_of_extract():
    with pytest.raises(TypeError):
        dovra.list(SAMPLE, pending_max_count=3)


def test_a_damaged_file_carries_its_problem(tmp_path):
    message = b"From: a@b\nSubject: y\n\n=ybegin line=128 size=3 name=bad.bin\nkkk\n=yend size=3 crc32=deadbeef\n"
    with pytest.raises(dovra.DovraError) as raised:
        dovra.extract(message, tmp_path)
    assert [(f.name, f.problem) for f in raised.value.files] == \
        [("bad.bin", "yEnc CRC-32 66a031a7 where deadbeef was announced")]
    files = dovra.extract(message, tmp_path / "again", check=False)
    assert files[0].problem and not files[0].lost and read(files[0].path) == b"AAA"


def test_a_stream_that_fails_cuts_the_message(tmp_path):
    data = with_attachments("cut", "text", [("big.bin", "application/octet-stream", payload(1, 1 << 20))])

    class Failing(io.RawIOBase):
        def __init__(self):
            self.pos = 0

        def readable(self):
            return True

        def readinto(self, b):
            if self.pos > len(data) // 2:
                raise ConnectionResetError("the peer went away")
            n = min(len(b), 4096)
            b[:n] = data[self.pos:self.pos + n]
            self.pos += n
            return n

    with pytest.raises(ConnectionResetError):
        dovra.extract(Failing(), tmp_path / "out")
    assert "big.bin" not in os.listdir(tmp_path / "out")
    assert not [n for n in os.listdir(tmp_path / "out") if n.endswith(".tmp")]


def test_pieces_wait_until_the_last_arrives(tmp_path):
    inner = with_attachments("inner", "text", [("joined.bin", "application/octet-stream", payload(7, 20000))])
    pieces = partial_series(inner, 3, "series-1@example.org")
    assert dovra.extract(pieces[2], tmp_path) == []
    assert dovra.extract(pieces[0], tmp_path) == []
    [waiting] = dovra.pending()
    assert (waiting.pieces, waiting.total, waiting.interrupted) == ((1, 3), 3, False)
    files = dovra.extract(pieces[1], tmp_path)
    assert read(tmp_path / "joined.bin") == payload(7, 20000)
    assert "joined.bin" in [f.name for f in files]
    assert dovra.pending() == []


def test_threads_take_turns(tmp_path):
    data = [with_attachments(f"t{i}", "text", [(f"t{i}.bin", "application/octet-stream", payload(i, 200000))])
            for i in range(8)]
    results = {}

    def run(i):
        results[i] = dovra.extract(data[i], tmp_path / str(i))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i in range(8):
        assert [f.name for f in results[i] if not f.name.startswith("vq")] == [f"t{i}.bin"]
        assert read(tmp_path / str(i) / f"t{i}.bin") == payload(i, 200000)
