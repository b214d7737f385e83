#!/usr/bin/env python3
"""Draws the control's artwork: the face icon (32x32, 16 colours), the About
dialog's icon (16x16 and 32x32, 256 colours) and the toolbox bitmap (16x15,
16 colours). Run once; the outputs are checked in under control/res/."""
import struct, sys, os

# A 16-colour palette (the classic VGA one), BGRX.
VGA = [(0,0,0),(128,0,0),(0,128,0),(128,128,0),(0,0,128),(128,0,128),(0,128,128),(192,192,192),
       (128,128,128),(255,0,0),(0,255,0),(255,255,0),(0,0,255),(255,0,255),(0,255,255),(255,255,255)]
BLACK, DGREEN, GREY, LGREY, GREEN, YELLOW, WHITE = 0, 2, 8, 7, 10, 11, 15

def picture(n):
    """Index image n x n: a green disc with a white zig-zag 'Z' and a dark outline;
    -1 marks transparent pixels."""
    img = [[-1]*n for _ in range(n)]
    c = (n-1)/2.0; r = n/2.0 - 0.5
    for y in range(n):
        for x in range(n):
            d = ((x-c)**2 + (y-c)**2) ** 0.5
            if d <= r: img[y][x] = DGREEN if d > r-1.2 else GREEN
    t = max(1, n//10); m = n//4
    for x in range(m, n-m):
        for k in range(t):
            img[m+k][x] = WHITE; img[n-m-1-k][x] = WHITE
    for i in range(m, n-m):
        x = n-1-i
        for k in range(t+1):
            if m <= x+k < n-m: img[i][x+k] = WHITE
    return img

def dib(img, bpp, palette):
    h = len(img); w = len(img[0])
    rowbytes = ((w*bpp + 31)//32)*4
    pixels = b''
    for y in reversed(range(h)):
        row = [max(0, v) for v in img[y]]
        if bpp == 4:
            b = bytes((row[i] << 4) | (row[i+1] if i+1 < w else 0) for i in range(0, w, 2))
        else:
            b = bytes(row)
        pixels += b + b'\0'*(rowbytes-len(b))
    pal = b''.join(struct.pack('BBBB', bl, g, rd, 0) for (rd, g, bl) in palette)
    return pixels, pal, rowbytes

def icon_image(img, bpp, palette):
    h = len(img); w = len(img[0])
    pixels, pal, _ = dib(img, bpp, palette)
    maskrow = ((w + 31)//32)*4
    mask = b''
    for y in reversed(range(h)):
        bits = 0; b = bytearray(maskrow)
        for x in range(w):
            if img[y][x] < 0: b[x//8] |= 0x80 >> (x % 8)
        mask += bytes(b)
    header = struct.pack('<IiiHHIIiiII', 40, w, h*2, 1, bpp, 0, len(pixels)+len(mask), 0, 0,
                         len(palette), 0)
    return header + pal + pixels + mask

def ico(images):
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16*len(images); blobs = b''
    for img, bpp, palette in images:
        data = icon_image(img, bpp, palette); n = len(img)
        out += struct.pack('<BBBBHHII', n % 256, n % 256, len(palette) % 256, 0, 1, bpp, len(data), offset)
        offset += len(data); blobs += data
    return out + blobs

def bmp(img, bpp, palette):
    h = len(img); w = len(img[0])
    img = [[LGREY if v < 0 else v for v in row] for row in img]
    pixels, pal, _ = dib(img, bpp, palette)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, bpp, 0, len(pixels), 0, 0, len(palette), 0)
    off = 14 + len(info) + len(pal)
    return struct.pack('<2sIHHI', b'BM', off + len(pixels), 0, 0, off) + info + pal + pixels

def main(outdir):
    pal256 = VGA + [(i, i, i) for i in range(240)]
    with open(os.path.join(outdir, 'face.ico'), 'wb') as f:
        f.write(ico([(picture(32), 4, VGA)]))
    with open(os.path.join(outdir, 'about.ico'), 'wb') as f:
        f.write(ico([(picture(16), 8, pal256), (picture(32), 8, pal256)]))
    tb = picture(16)[:15]
    with open(os.path.join(outdir, 'toolbox.bmp'), 'wb') as f:
        f.write(bmp(tb, 4, VGA))

if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'control', 'res'))
