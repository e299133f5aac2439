#!/usr/bin/env python3
"""Draws the selfie guide's example photos from the fixture portrait.

Good examples are well lit and near; bad ones are too far, blurred or dark;
similar ones are the same shot over and over. Plain Python, no imaging library.
Usage: make-selfie-guide-art.py PORTRAIT.png OUTPUT_FOLDER
"""
import struct
import sys
import zlib
from pathlib import Path

W, H = 192, 240


def read_png(path):
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height, channels = 8, b"", 0, 0, 3
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        prev = line
    return rows


def write_png(path, pixels):
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in pixels)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
                           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def crop(src, cx, cy, scale, background=(214, 214, 220)):
    """A W x H frame centred on (cx, cy) of the source, `scale` source pixels per frame pixel."""
    sh, sw = len(src), len(src[0])
    out = []
    for y in range(H):
        row = []
        for x in range(W):
            sx, sy = cx + (x - W / 2) * scale, cy + (y - H / 2) * scale
            x0, y0 = int(sx), int(sy)
            if 0 <= x0 < sw - 1 and 0 <= y0 < sh - 1:
                fx, fy = sx - x0, sy - y0
                p = [src[y0][x0], src[y0][x0 + 1], src[y0 + 1][x0], src[y0 + 1][x0 + 1]]
                row.append(tuple(int(p[0][k] * (1 - fx) * (1 - fy) + p[1][k] * fx * (1 - fy) +
                                     p[2][k] * (1 - fx) * fy + p[3][k] * fx * fy) for k in range(3)))
            else:
                row.append(background)
        out.append(row)
    return out


def tone(img, gain=1.0, tint=(1.0, 1.0, 1.0), lift=0):
    return [[tuple(max(0, min(255, int(px[k] * gain * tint[k] + lift))) for k in range(3)) for px in row]
            for row in img]


def blur(img, radius, passes=3):
    for _ in range(passes):
        img = [[tuple(sum(row[max(0, min(W - 1, x + d))][k] for d in range(-radius, radius + 1)) // (2 * radius + 1)
                      for k in range(3)) for x in range(W)] for row in img]
        img = [[tuple(sum(img[max(0, min(H - 1, y + d))][x][k] for d in range(-radius, radius + 1)) //
                      (2 * radius + 1) for k in range(3)) for x in range(W)] for y in range(H)]
    return img


def main():
    src = read_png(sys.argv[1])
    out = Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    face = (218, 122)  # the middle of the portrait's face
    art = {
        "vestiro_upload-good-1": tone(crop(src, *face, 1.1)),
        "vestiro_upload-good-2": tone(crop(src, face[0] - 10, face[1] + 10, 0.95), 1.08),
        "vestiro_upload-good-3": tone(crop(src, face[0] + 12, face[1] + 20, 1.25), 1.02, (1.04, 1.0, 0.95)),
        # Too far, out of focus, too dark.
        "vestiro_upload-bad-1": crop(src, 256, 300, 3.2),
        "vestiro_upload-bad-2": blur(crop(src, *face, 1.1), 4),
        "vestiro_upload-bad-3": tone(crop(src, face[0] + 6, face[1], 1.1), 0.28, (0.9, 0.95, 1.1)),
        # The same shot again and again.
        "vestiro_similar-1": crop(src, *face, 1.15),
        "vestiro_similar-2": crop(src, face[0] + 3, face[1] + 2, 1.15),
        "vestiro_similar-3": crop(src, face[0] - 2, face[1] + 3, 1.14),
    }
    for name, pixels in art.items():
        write_png(out / f"{name}@2x.png", pixels)


if __name__ == "__main__":
    main()
