from typing import Any, BinaryIO, List, Optional, Tuple

class Options:
    attachments_only: bool
    named_parts: bool
    raw_names: bool
    keep_crlf: bool
    text_lf: bool
    keep_tnef: bool
    decode_uuencode: bool
    decode_yenc: bool
    decode_binhex: bool
    decode_tnef: bool
    pending_max_bytes: int
    pending_max_count: int
    def __init__(self) -> None: ...

# (files, listed, reports, messages, input_error)
_Result = Tuple[List[tuple], List[tuple], List[tuple], int, Optional[str]]

def run_path(path: bytes, name: bytes, offset: int, max_messages: int, first_number: int, numbered: bool,
             out_dir: Optional[bytes], options: Options) -> _Result: ...
def run_buffer(data: Any, name: bytes, out_dir: Optional[bytes], options: Options) -> _Result: ...
def run_stream(stream: BinaryIO, name: bytes, out_dir: Optional[bytes], options: Options) -> _Result: ...
def pending() -> List[Tuple[bytes, bytes, List[int], bool, int, int, bool]]: ...
