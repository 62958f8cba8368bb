#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Small, valid examples of each input, so the fuzzers start from what real files look like.
The media seeds of the tags target are made with the ffmpeg command-line tool. Run it again
after changing it and commit the result; the seeds are kept in the tree.
"""
import os
import pathlib
import shutil
import struct
import subprocess
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


def put(target, name, data):
    folder = ROOT / target
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    (folder / name).write_bytes(data)


def ini_seeds():
    put("ini", "plain", "[Playback]\nVolume=0.50\nRememberState=1\n\n[Advanced]\nBufferSize=500\n")
    put("ini", "crlf_bom_quotes",
        b"\xef\xbb\xbf; comment\r\n[General]\r\nLanguage = \"fr\"\r\n[general]\r\nLanguage=en\r\n"
        b"Key='x y'\r\n#other\r\nnoequals\r\n  [ Spaced ]  \r\n=empty key\r\nA=-12abc\r\n")
    put("ini", "odd", "lead=before any section\n[Open\nx=1\n[]\ny=2\n[A]]\nz= +4294967297 \n")


def settings_seeds():
    put("settings", "typical",
        "[Playback]\nDevice=Built-in Audio\nVolume=0.80\nRememberState=1\nAllowMultipleInstances=0\n"
        "[Advanced]\nBufferSize=500\nTempoAlgorithm=2\n[Movement]\nCurrentSeek=3\n"
        "[DSPEffects]\nReverb=1\nConvolutionIR=/home/u/ir.wav\n[DSPParams]\nReverbRoomSize=0.75\n"
        "[RecentFiles]\nFile0=/music/a.mp3\nFile1=http://127.0.0.1/stream\n"
        "[State]\nTrackCount=3\nCurrentTrack=1\nLastFile=/music/b.ogg\nLastPosition=12.50\n"
        "[Playlist]\nTrack0=/music/a.mp3\nTrack1=/music/b.ogg\nTrack2=/music/c d.flac\n")
    put("settings", "damaged_counts",
        "[State]\nTrackCount=2147483647\nCurrentTrack=-5\nLastPosition=1e400\n"
        "[Playlist]\nTrack0=\"/quoted.mp3\"\nTrack7=/gap.mp3\nTrack00=/zero.mp3\ntrack1=/lower.mp3\n"
        "[Playback]\nVolume=nan\nVolumeStep=-3\n[MIDI]\nMaxVoices=99999999999\n")


def playlist_seeds():
    # First byte: 0 .m3u, 1 .m3u8, 2 .pls
    put("playlist", "m3u", b"\x00#EXTM3U\n#EXTINF:12,Title\na.mp3\nmusic\nhttp://127.0.0.1/live\n"
                           b"music\\inner\\d.flac\n\n  spaced.mp3  \r\n")
    put("playlist", "m3u8_utf8_1252", b"\x01\xef\xbb\xbfmusic/b.ogg\ncaf\xc3\xa9.mp3\ncaf\xe9.mp3\n")
    put("playlist", "pls", b"\x02[playlist]\r\nNumberOfEntries=3\r\nFile1=a.mp3\r\nTitle1=A\r\n"
                           b"File2=music\r\nFile3=https://127.0.0.1/x.aac\r\nFile5=after_gap.mp3\r\n")
    put("playlist", "long_line", b"\x00" + b"x" * 4100 + b".mp3\n")


def midi_seeds():
    def track(events):
        return b"MTrk" + struct.pack(">I", len(events)) + events

    events = (b"\x00\xff\x51\x03\x07\xa1\x20"      # tempo 500000
              b"\x00\x90\x3c\x40\x60\x80\x3c\x00"  # note on, off after 96 ticks
              b"\x00\x3e\x40\x60\x3e\x00"          # running status
              b"\x00\xf0\x03\x7e\x7f\xf7"          # SysEx
              b"\x81\x00\xff\x51\x03\x0f\x42\x40"  # a later tempo change
              b"\x00\xff\x2f\x00")
    smf0 = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + track(events)
    put("midi", "format0.mid", smf0)
    smf1 = (b"MThd" + struct.pack(">IHHH", 6, 1, 2, 480) + track(b"\x00\xff\x51\x03\x07\xa1\x20\x00\xff\x2f\x00")
            + b"JUNK" + struct.pack(">I", 2) + b"xx" + track(b"\x00\xc0\x05\x10\xb0\x07\x64\x00\xff\x2f\x00"))
    put("midi", "format1.mid", smf1)
    put("midi", "smpte.mid", b"MThd" + struct.pack(">IHHbB", 6, 0, 1, -25, 40) + track(events))
    data = b"data" + struct.pack("<I", len(smf0)) + smf0
    put("midi", "wrapped.rmi", b"RIFF" + struct.pack("<I", 4 + 10 + len(data)) + b"RMID"
        + b"LIST" + struct.pack("<I", 2) + b"ab" + data)


def http_seeds():
    # First byte: the piece size (below 16: the whole body at once)
    def icy_body(interval, titles):
        body = b""
        for title in titles:
            body += b"\xff\xfb" * (interval // 2)
            text = f"StreamTitle='{title}';".encode()
            blocks = (len(text) + 15) // 16
            body += bytes([blocks]) + text.ljust(blocks * 16, b"\0")
        body += b"\xff\xfb" * (interval // 2) + b"\0"
        return body

    head = (b"ICY 200 OK\r\nicy-name: Test\r\nicy-br: 128\r\nicy-metaint: 32\r\n"
            b"content-type: audio/mpeg\r\n\r\n")
    put("http_response", "icy", b"\x00" + head + icy_body(32, ["One", "Two", "Two"]))
    put("http_response", "icy_pieces", b"\x13" + head + icy_body(32, ["A - B", "C"]))
    put("http_response", "sized", b"\x00HTTP/1.1 200 OK\r\nContent-Length: 40\r\nAccept-Ranges: bytes\r\n"
                                  b"Content-Type: audio/ogg\r\n\r\n" + b"OggS" * 10)
    put("http_response", "redirect_partial",
        b"\x20HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/b\r\n\r\n"
        b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10\r\n\r\n0123456789")
    put("http_response", "web_page", b"\x00HTTP/1.0 200 OK\r\n\r\n<!DOCTYPE html><html></html>")


def instance_seeds():
    def record(kind, path):
        path = path.encode()
        return struct.pack("<II", kind, len(path)) + path

    put("instance_records", "open", record(1, "/music/a.mp3") + record(2, "/music/b.ogg") + record(2, "http://x/y"))
    put("instance_records", "activate", record(3, ""))
    put("instance_records", "unknown_kind", record(9, "/x") + record(1, "/after.mp3"))


def tag_seeds():
    # First byte: the file name the demuxer sees (see tags.cpp)
    if not shutil.which("ffmpeg"):
        print("ffmpeg not found: tag seeds not made")
        return
    names = {"mp3": 0, "ogg": 1, "flac": 2, "m4a": 3, "wav": 5, "wv": 9, "opus": 7}
    with tempfile.TemporaryDirectory() as tmp:
        meta = os.path.join(tmp, "meta.txt")
        pathlib.Path(meta).write_text(
            ";FFMETADATA1\ntitle=Seed\nartist=Sonavik\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=50\ntitle=First\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=50\nEND=100\ntitle=Second\n")
        jobs = {
            "mp3": ["-c:a", "libmp3lame", "-b:a", "8k", "-write_id3v1", "1", "-id3v2_version", "3"],
            "ogg": ["-c:a", "libvorbis", "-q:a", "0"],
            "flac": ["-c:a", "flac"],
            "m4a": ["-c:a", "aac", "-b:a", "16k"],
            "wav": ["-c:a", "pcm_u8"],
            "wv": ["-c:a", "wavpack"],
            "opus": ["-c:a", "libopus", "-b:a", "6k"],
        }
        for ext, codec in jobs.items():
            out = os.path.join(tmp, "seed." + ext)
            rate = "48000" if ext == "opus" else "8000"
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            f"sine=frequency=440:sample_rate={rate}:duration=0.1", "-i", meta,
                            "-map_metadata", "1", "-map_chapters", "1", *codec, out], check=True)
            put("tags", ext, bytes([names[ext]]) + pathlib.Path(out).read_bytes())
    # A bare ID3v2.4 tag with an extended header and a CHAP frame, in front of no audio.
    chap = b"ch0\0" + struct.pack(">IIII", 0, 1000, 0xFFFFFFFF, 0xFFFFFFFF)
    frames = b"CHAP" + bytes([0, 0, 0, len(chap)]) + b"\0\0" + chap
    ext_header = bytes([0, 0, 0, 6, 1, 0])
    body = ext_header + frames
    size = len(body)
    syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    put("tags", "id3v24_chap", b"\x00ID3\x04\x00\x40" + syncsafe + body + b"\xff\xfb\x90\x00" + b"\0" * 200)


def chapter_seeds():
    # The first byte picks the reader: 0 ID3v2 chapters, 1 Vorbis chapters, 2 ID3v2 text
    # frames, 3 ID3v1 and key=value lists.
    def synchsafe(n):
        return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])

    def frame(fid, body, v4=False):
        size = synchsafe(len(body)) if v4 else struct.pack(">I", len(body))
        return fid.encode() + size + b"\0\0" + body

    def chap(eid, start, end, title, v4=False):
        sub = frame("TIT2", b"\x03" + title.encode() + b"\0", v4)
        times = struct.pack(">IIII", start, end, 0xFFFFFFFF, 0xFFFFFFFF)
        return frame("CHAP", eid.encode() + b"\0" + times + sub, v4)

    def tag(frames, version=3):
        body = b"".join(frames)
        return b"ID3" + bytes([version, 0, 0]) + synchsafe(len(body)) + body

    put("chapters", "id3v23", b"\x00" + tag([chap("c1", 0, 5000, "Intro"), chap("c2", 5000, 9000, "Part two")]))
    put("chapters", "id3v24",
        b"\x00" + tag([chap("b", 65000, 70000, "Zwei", True), chap("a", 0, 65000, "Eins", True)], 4))
    put("chapters", "vorbis", b"\x01CHAPTER001=00:00:00.000\0CHAPTER001NAME=One\0"
        b"CHAPTER002=00:01:30.5\0CHAPTER002NAME=Two\0\0")
    put("chapters", "frames",
        b"\x02" + tag([frame("TIT2", b"\x01\xff\xfeT\0i\0\0\0"), frame("COMM", b"\x00eng\0A comment")]))
    put("chapters", "id3v1", b"\x03TAG" + b"Title".ljust(30, b"\0") + b"Artist".ljust(30, b"\0") +
        b"Album".ljust(30, b"\0") + b"2024" + b"Comment".ljust(28, b"\0") + b"\0\x05\x0c")


def feed_seeds():
    # The first byte picks the reader: 0 the feed scan, 1 a chapter file, 2 description and
    # entities, 3 OPML.
    put("feeds", "rss", b"\x00" + """<?xml version="1.0"?><rss xmlns:itunes="x" xmlns:podcast="y"><channel>
<title>Show &amp; Tell</title>
<item><title><![CDATA[Episode <b>1</b>]]></title><description>&lt;p&gt;Hello&lt;/p&gt; &#233;t&#xE9;</description>
<enclosure url="https://127.0.0.1/a.mp3?x=1&amp;y=2" length="1" type="audio/mpeg"/>
<pubDate>Mon, 01 Jan 2024 10:00:00 GMT</pubDate><itunes:duration>1:02:03</itunes:duration>
<guid isPermaLink="false">ep-1</guid><podcast:chapters url="https://127.0.0.1/c.json" type="application/json+chapters"/></item>
<item><title>Two</title><media:content url='http://127.0.0.1/b.m4a'/><itunes:duration>95</itunes:duration></item>
</channel></rss>""".encode())
    put("feeds", "atom", b"\x00" + b"<feed><title>Atom</title><entry><title>E</title>"
        b"<link rel=\"enclosure\" href=\"https://127.0.0.1/e.ogg\"/></entry></feed>")
    put("feeds", "chapters", b"\x01" + b'{"version":"1.2.0","chapters":[{"startTime":0,"title":"Intro"},'
        b'{"startTime":65.5,"title":"Caf\\u00e9 \\"two\\""},{"startTime":1e2,"title":"Three","toc":false}]}')
    put("feeds", "description", b"\x02" + "<p>One<br/>two &amp;amp; <a href='x'>three</a></p><ul><li>a</li></ul>"
        "&nbsp;&#x1F600;&#65;&unknown; 12:34:56".encode())
    put("feeds", "opml", b"\x03" + b'<?xml version="1.0"?><opml version="2.0"><body><outline text="Folder">'
        b'<outline type="rss" text="A &amp; B" xmlUrl="https://127.0.0.1/a.xml"/>'
        b"<outline title='T' xmlurl='http://127.0.0.1/b.xml'/></outline></body></opml>")


def youtube_seeds():
    # The first byte picks the reader: 0 yt-dlp JSON lines, 1 the search API's answer, 2 a
    # pasted link, 3 the program's release list.
    put("youtube_answers", "ytdlp", b"\x00" + b'{"id": "dQw4w9WgXcQ", "title": "A \\"song\\"", "channel": "C", '
        b'"duration": 212.0}\n{"id":"abcdefghijk","title":"Two","uploader":"U","duration":null}\nnot json\n')
    put("youtube_answers", "api", b"\x01" + b'{"nextPageToken": "CAUQAA", "items": [{"id": {"kind": "youtube#video", '
        b'"videoId": "dQw4w9WgXcQ"}, "snippet": {"title": "T &amp; U", "channelTitle": "Ch"}}]}')
    put("youtube_answers", "link", b"\x02https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL1234567890&t=5s")
    put("youtube_answers", "short", b"\x02https://youtu.be/dQw4w9WgXcQ?si=abc")
    put("youtube_answers", "release", b"\x03" + b'[{"tag_name": "v1.3.0", "body": "Fixes {braces} \\n commit: 0123abc", '
        b'"assets": [{"name": "Sonavik-1.3.0-linux-x86_64.tar.gz", "browser_download_url": '
        b'"https://127.0.0.1/dl/Sonavik-1.3.0-linux-x86_64.tar.gz"}, {"name": "SHA256SUMS", '
        b'"browser_download_url": "https://127.0.0.1/dl/SHA256SUMS"}]}]')


def station_seeds():
    # The first byte picks the reader: 0 a JSON answer, 1 an XML answer, 2 a playlist.
    put("station_answers", "json", b"\x00" + b'[{"name":"Radio \\"One\\"","url":"http://127.0.0.1/a","bitrate":128,'
        b'"tags":"{not a brace}","nested":{"x":[1,2]}},{"name":"Two","url_resolved":"https://127.0.0.1/b"}]')
    put("station_answers", "xml", b"\x01" + b'<opml><body><outline type="audio" text="Jazz FM" URL="http://127.0.0.1/t.ashx?id=s1" '
        b'bitrate="64"/></body></opml>')
    put("station_answers", "pls", b"\x02[playlist]\nNumberOfEntries=2\nFile1=http://127.0.0.1/live\nTitle1=Live\n")
    put("station_answers", "m3u", b"\x02#EXTM3U\r\n#EXTINF:-1,Live\r\nhttps://127.0.0.1/stream.mp3\r\n")


if __name__ == "__main__":
    ini_seeds()
    settings_seeds()
    playlist_seeds()
    midi_seeds()
    http_seeds()
    instance_seeds()
    tag_seeds()
    chapter_seeds()
    feed_seeds()
    youtube_seeds()
    station_seeds()
