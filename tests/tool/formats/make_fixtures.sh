#!/bin/sh
# Remakes the messages of this folder with Debian's encoders: uuencode
# (sharutils) for the uuencoded MIME parts, laid out as Pegasus Mail and
# Eudora sent them, Convert::BinHex (libconvert-binhex-perl) for BinHex, and
# uuenview (uudeview) for a file split in its own marked pieces.
# The originals come from originals.py, which the tests share.
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 originals.py "$tmp"

# Pegasus Mail: the name in the headers, X-UUENCODE in capitals.
{
    printf '%s\n' 'From: "Ann Sender" <ann@example.org>' 'To: bob@example.org' \
        'Date: Tue, 3 Mar 1998 10:12:00 +0000' 'Subject: the report' 'MIME-Version: 1.0' \
        'Content-type: Multipart/Mixed; boundary=Message-Boundary-7512' \
        'X-mailer: Pegasus Mail for Win32 (v3.01d)' '' '--Message-Boundary-7512' \
        'Content-type: text/plain; charset=US-ASCII' 'Content-transfer-encoding: 7BIT' \
        'Content-description: Mail message body' '' 'Here is the report.' '' \
        '--Message-Boundary-7512' 'Content-type: Application/Octet-stream; name="report.zip"; type=Binary' \
        'Content-disposition: attachment; filename="report.zip"' 'Content-transfer-encoding: X-UUENCODE' ''
    (cd "$tmp" && uuencode report.zip report.zip)
    printf '%s\n' '' '--Message-Boundary-7512--'
} >pegasus_x_uuencode.eml

# Eudora: x-uue, and the name only on the "begin" line.
{
    printf '%s\n' 'From: Carl <carl@example.net>' 'To: bob@example.org' 'Subject: notes' \
        'Mime-Version: 1.0' 'Content-Type: multipart/mixed; boundary="=====================_1234==_"' \
        'X-Mailer: QUALCOMM Windows Eudora Version 4.3' '' '--=====================_1234==_' \
        'Content-Type: text/plain; charset="us-ascii"' '' 'Notes attached.' '' \
        '--=====================_1234==_' 'Content-Type: application/octet-stream' \
        'Content-Transfer-Encoding: x-uue' ''
    (cd "$tmp" && uuencode notes.bin notes.bin)
    printf '%s\n' '' '--=====================_1234==_--' ''
} >eudora_x_uue.eml

# BinHex 4.0 in a plain body, as a Macintosh mail program sent it.
binhex() { # NAME DATA RSRC TYPE CREATOR
    perl -MConvert::BinHex -X -e '
        my ($name, $data, $rsrc, $type, $creator) = @ARGV;
        my $h = Convert::BinHex->new;
        $h->filename($name); $h->type($type); $h->creator($creator); $h->flags(0x0100); $h->version(0); $Convert::BinHex::QUIET = 1;
        $h->data(Path => $data);
        $h->resource(Path => $rsrc) if $rsrc ne "";
        $h->encode(\*STDOUT);' "$@"
}
hqx_message() { # SUBJECT, the BinHex text on standard input
    printf '%s\n' 'From: Dana <dana@example.com>' 'To: bob@example.org' "Subject: $1" \
        'Date: Fri, 8 Nov 1996 16:20:00 -0800' 'X-Mailer: Eudora Pro 3.0 (Macintosh)' ''
    printf 'The file follows.\n\n'
    cat
    printf '\n'
}
binhex 'Read Me.txt' "$tmp/readme.data" "$tmp/readme.rsrc" TEXT ttxt | hqx_message 'Read Me' >binhex_both_forks.eml
binhex 'runs.bin' "$tmp/runs.data" '' BINA ????  | hqx_message 'runs' >binhex_runs.eml
# A damaged copy: one character of the data fork's text changed, so its
# CRC no longer matches.
binhex 'Read Me.txt' "$tmp/readme.data" "$tmp/readme.rsrc" TEXT ttxt \
    | sed '5s/^\(.\{20\}\)./\1!/' | hqx_message 'Read Me (damaged)' >binhex_bad_crc.eml
# A Mac OS Roman name: "Café menu" with é as 0x8E.
binhex "$(printf 'Caf\216 menu')" "$tmp/notes.bin" '' TEXT ttxt | hqx_message 'menu' >binhex_mac_roman_name.eml
# One BinHex file posted in three pieces ("NAME (N/3)" subjects) of 40
# lines and the rest, a signature after each piece's data.
binhex 'split.bin' "$tmp/split.data" '' BINA '????' >"$tmp/split.hqx"
for n in 1 2 3; do
    {
        printf '%s\n' 'From: Dana <dana@example.com>' 'Newsgroups: comp.binaries.mac' \
            "Subject: split.bin.hqx ($n/3)" "Message-ID: <split$n@example.com>" ''
        [ $n = 1 ] && printf 'A program, in three parts.\n\n'
        if [ $n = 3 ]; then last='$'; else last=$((n * 40)); fi
        sed -n "$(( (n - 1) * 40 + 1 )),${last}p" "$tmp/split.hqx"
        printf '%s\n' '' '-- ' 'Dana'
    } >"binhex_split_$n.eml"
done

# uuenview's own split: pieces of 200 lines marked "_=_ Part 00N of 003 of
# file big.tar.gz", posted by hand under one unnumbered subject.
mkdir "$tmp/uuenview"
uuenview -u -200 -od "$tmp/uuenview" "$tmp/big.tar.gz" >/dev/null
for n in 1 2 3; do
    {
        printf '%s\n' 'From: Erin <erin@example.net>' 'Newsgroups: alt.binaries.test' \
            'Subject: the archive, as promised' "Message-ID: <uuenview$n@example.net>" ''
        cat "$tmp/uuenview/big.tar.00$n"
    } >"uuenview_split_$n.eml"
done
