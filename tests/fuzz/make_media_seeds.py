#!/usr/bin/env python3
"""Writes the hand-made seeds of the stream-index and key-frame-cache
fuzzers into tests/fuzz/ts_stream_index/corpus and
tests/fuzz/key_frame_cache/corpus. The stream-index seeds are the start of
short streams that ffmpeg makes (H.264, HEVC, MPEG-2: PAT, PMT, key frames)
and streams built here, each with chunk lengths in front; the cache seeds
are sequences of the cache fuzzer's operations.
    python3 tests/fuzz/make_media_seeds.py   (needs ffmpeg)"""
import os
import subprocess
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
PACKET = 188


def packet(pid, unit_start, payload, random_access=False):
    p = bytes([0x47, (0x40 if unit_start else 0) | (pid >> 8), pid & 0xff, 0x30])
    adaptation = 183 - len(payload)
    p += bytes([adaptation, 0x40 if random_access else 0]) + b'\xff' * (adaptation - 1)
    return p + payload


def section(body):
    body = bytearray(body) + b'\0' * 4
    length = len(body) - 3
    body[1] = 0xb0 | (length >> 8)
    body[2] = length & 0xff
    return b'\0' + bytes(body)


PAT = packet(0, True, section(bytes.fromhex('000000 0001c10000 0001 f000')))
def PMT(video_type):
    return packet(0x1000, True, section(bytes.fromhex('020000 0001c10000 e100 f000 0fe101f000')
                                        + bytes([video_type]) + bytes.fromhex('e100f000')))
PES = bytes.fromhex('000001e00000800000')
KEY = packet(0x100, True, PES + bytes.fromhex('0000000165'), random_access=True)
IDR = packet(0x100, True, PES + bytes.fromhex('0000000165'))
SLICE = packet(0x100, True, PES + bytes.fromhex('0000000141'))
MORE = packet(0x100, False, b'\x33' * 170)
AUDIO = packet(0x101, True, b'\x44' * 170)


def write(folder, name, data):
    with open(os.path.join(here, folder, name), 'wb') as f:
        f.write(data)


def index_seed(lengths, stream):
    return bytes([len(lengths)]) + bytes(lengths) + stream


def made_by_ffmpeg():
    streams = {}
    with tempfile.TemporaryDirectory() as tmp:
        for codec, extra in (('libx264', []), ('libx265', ['-x265-params', 'log-level=error']), ('mpeg2video', [])):
            path = os.path.join(tmp, codec + '.ts')
            subprocess.run(['ffmpeg', '-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
                            'testsrc2=size=64x36:rate=25', '-t', '1', '-c:v', codec, '-g', '5', *extra,
                            '-f', 'mpegts', path], check=True)
            with open(path, 'rb') as f:
                streams[codec] = f.read()
    return streams


def index_seeds():
    for codec, stream in made_by_ffmpeg().items():
        start = stream[:20 * PACKET]
        write('ts_stream_index/corpus', codec + '_whole', index_seed([], start))
        write('ts_stream_index/corpus', codec + '_chunks', index_seed([1, 187, 188, 189, 100, 0, 255], start))
        # Joined in the middle of a packet, with garbage between packets.
        write('ts_stream_index/corpus', codec + '_joined', index_seed([37, 200], start[90:2000] + b'\x47\x00' * 30
                                                                       + start[2000:3600]))
    built = PAT + PMT(0x1b) + KEY + MORE + SLICE + MORE + AUDIO + PAT + PMT(0x24) + IDR + MORE
    write('ts_stream_index/corpus', 'built_h264_then_hevc', index_seed([188, 94, 94], built))
    write('ts_stream_index/corpus', 'built_false_sync', index_seed([5, 50], b'\x47' + b'\x00' * 187 + b'\x47'
                                                                   + b'\x01' * 100 + built))
    write('ts_stream_index/corpus', 'built_mpeg2', index_seed([], PAT + PMT(0x02) + packet(
        0x100, True, PES + bytes.fromhex('000001b3')) + MORE + packet(0x100, True, PES + bytes.fromhex('00000100'))))


# Operations of key_frame_cache_fuzzer.cpp: 0 packets (kind byte: % 7 is
# PAT, PMT, key frame, picture start, continuation, audio, null packet;
# / 56 more of them), 1 garbage, 2 append (0: all), 3 restart, 4 open a
# reader, 5 read (reader, size / 4), 6 cancel, 7 let a reader go.
def ops(*items):
    return bytes(items)

PACKETS, GARBAGE, APPEND, RESTART, OPEN, READ, CANCEL, LET_GO = range(8)
KIND_PAT, KIND_PMT, KIND_KEY, KIND_START, KIND_MORE, KIND_AUDIO, KIND_NULL = range(7)
GOP = (PACKETS, KIND_PAT, PACKETS, KIND_PMT, PACKETS, KIND_KEY, PACKETS, KIND_MORE + 56 * 3, PACKETS, KIND_AUDIO)


def cache_seeds():
    write('key_frame_cache/corpus', 'one_gop_read_whole', ops(0, *GOP, APPEND, 0, OPEN, READ, 0, 255, READ, 0, 255))
    write('key_frame_cache/corpus', 'two_gops_slow_reader',
          ops(1, *GOP, APPEND, 0, OPEN, *GOP, APPEND, 100, *GOP, APPEND, 0, READ, 0, 46, READ, 0, 47))
    write('key_frame_cache/corpus', 'restart_in_a_packet',
          ops(2, *GOP, APPEND, 0, OPEN, *GOP, APPEND, 30, RESTART, 7, *GOP, APPEND, 0, READ, 0, 255, READ, 0, 255))
    write('key_frame_cache/corpus', 'overflow_without_key_frame',
          ops(0, *GOP, APPEND, 0, *([PACKETS, KIND_MORE + 56 * 3] * 6), APPEND, 0, OPEN, *GOP, APPEND, 0, OPEN))
    write('key_frame_cache/corpus', 'two_readers_cancel',
          ops(3, *GOP, APPEND, 0, OPEN, OPEN, READ, 1, 10, CANCEL, 0, *GOP, APPEND, 0, READ, 0, 10, READ, 1, 255,
              LET_GO, 1))
    write('key_frame_cache/corpus', 'garbage_between',
          ops(4, *GOP, GARBAGE, 20, *range(21), *GOP, APPEND, 0, OPEN, READ, 0, 94))
    write('key_frame_cache/corpus', 'hevc_by_start_code',
          ops(5, PACKETS, KIND_PAT, PACKETS, 22, PACKETS, 24, PACKETS, KIND_MORE,  # HEVC PMT, IDR by start code
              APPEND, 0, OPEN, READ, 0, 255))


if __name__ == '__main__':
    index_seeds()
    cache_seeds()
