"""Pixels for the end-to-end tests: a PNG reader and writer, the xwd dump
format, and a tiled root pattern whose every pixel is known.

Images are (width, height, rgb) with rgb a bytes object of width*height*3,
rows from the top. Alpha is checked while reading (a screen grab is opaque)
and then dropped.
"""

import itertools
import struct
import zlib

_MASK = (255).__and__


class Image:
    def __init__(self, width, height, rgb):
        assert len(rgb) == width * height * 3, "pixel buffer does not match the size"
        self.width, self.height, self.rgb = width, height, bytes(rgb)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def row(self, y, x=0, width=None):
        width = self.width - x if width is None else width
        i = (y * self.width + x) * 3
        return self.rgb[i:i + width * 3]

    def crop(self, x, y, width, height):
        return Image(width, height, b"".join(self.row(y + r, x, width) for r in range(height)))

    def differences(self, other, limit=5):
        """(count of differing pixels, first few (x, y, ours, theirs))."""
        assert (self.width, self.height) == (other.width, other.height), "sizes differ"
        count, first = 0, []
        for y in range(self.height):
            a, b = self.row(y), other.row(y)
            if a == b:
                continue
            for x in range(self.width):
                if a[3 * x:3 * x + 3] != b[3 * x:3 * x + 3]:
                    count += 1
                    if len(first) < limit:
                        first.append((x, y, tuple(a[3 * x:3 * x + 3]), tuple(b[3 * x:3 * x + 3])))
        return count, first


# ---- PNG ------------------------------------------------------------------------------------

def _unfilter(kind, line, prior, bpp):
    if kind == 0:
        return line
    if kind == 1:  # Sub: every channel column is a running sum modulo 256
        out = bytearray(len(line))
        for c in range(bpp):
            out[c::bpp] = bytes(map(_MASK, itertools.accumulate(line[c::bpp])))
        return bytes(out)
    if kind == 2:  # Up: bytewise addition without carries between bytes
        n = len(line)
        a, b = int.from_bytes(line, "big"), int.from_bytes(prior, "big")
        low, high = int.from_bytes(b"\x7f" * n, "big"), int.from_bytes(b"\x80" * n, "big")
        return (((a & low) + (b & low)) ^ ((a ^ b) & high)).to_bytes(n, "big")
    out = bytearray(line)
    for i in range(len(out)):
        left = out[i - bpp] if i >= bpp else 0
        up = prior[i]
        if kind == 3:
            out[i] = (out[i] + ((left + up) >> 1)) & 255
        elif kind == 4:
            corner = prior[i - bpp] if i >= bpp else 0
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
            out[i] = (out[i] + pred) & 255
        else:
            raise ValueError(f"bad PNG filter type {kind}")
    return bytes(out)


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"{path}: bad CRC in {kind!r}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: unsupported PNG layout {header}")
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        raise ValueError(f"{path}: {len(raw)} bytes of pixel data for {width}x{height}")
    rows, prior = [], bytes(stride)
    for y in range(height):
        start = y * (stride + 1)
        prior = _unfilter(raw[start], raw[start + 1:start + 1 + stride], prior, bpp)
        rows.append(prior)
    pixels = b"".join(rows)
    if bpp == 4:
        alpha = pixels[3::4]
        if alpha.count(255) != len(alpha):
            raise ValueError(f"{path}: a screen grab should be opaque")
        rgb = bytearray(width * height * 3)
        for c in range(3):
            rgb[c::3] = pixels[c::4]
        pixels = bytes(rgb)
    return Image(width, height, pixels)


def write_png(path, image):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body)))
    raw = b"".join(b"\0" + image.row(y) for y in range(image.height))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 1)))
        out.write(chunk(b"IEND", b""))


# ---- xwd ------------------------------------------------------------------------------------

def read_xwd(path):
    """A depth-24 ZPixmap dump as written by `xwd -root -silent`."""
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, depth, width, height, _, byte_order, _, _, _,
     bits_per_pixel, bytes_per_line, _, red_mask, green_mask, blue_mask, _, _, ncolors,
     *_rest) = fields
    # With windows of several visuals on screen xwd composes the dump itself, in
    # packed 24-bit pixels.
    step = bits_per_pixel // 8
    if version != 7 or pixmap_format != 2 or depth != 24 or bits_per_pixel not in (24, 32):
        raise ValueError(f"{path}: unsupported xwd layout {fields}")
    if (red_mask, green_mask, blue_mask) != (0xFF0000, 0xFF00, 0xFF):
        raise ValueError(f"{path}: unexpected colour masks")
    start = header_size + ncolors * 12
    pixels = data[start:start + bytes_per_line * height]
    # LSBFirst puts a pixel in memory as B, G, R (, pad).
    r_at, g_at, b_at = (2, 1, 0) if byte_order == 0 else (step - 3, step - 2, step - 1)
    rgb = bytearray(width * height * 3)
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        out = memoryview(rgb)[y * width * 3:(y + 1) * width * 3]
        out[0::3], out[1::3], out[2::3] = line[r_at::step], line[g_at::step], line[b_at::step]
    return Image(width, height, rgb)


# ---- root pattern ---------------------------------------------------------------------------

class Pattern:
    """A tile of odd, coprime size filled with pseudo-random bits, so that no
    shift, flip or channel swap of a grab can still match it."""

    WIDTH, HEIGHT = 61, 37
    FOREGROUND, BACKGROUND = (0x33, 0x66, 0x99), (0xC0, 0x80, 0x40)

    def __init__(self, seed=12345, block=1):
        """block > 1 makes every bit a block x block square: content a lossy
        codec can carry, still unlike any shift of itself."""
        state, self.bits, self.block = seed, [], block
        for _ in range(self.WIDTH * self.HEIGHT):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            self.bits.append((state >> 16) & 1)

    def set(self, x, y):
        x, y = x // self.block, y // self.block
        return self.bits[(y % self.HEIGHT) * self.WIDTH + (x % self.WIDTH)]

    def pixel(self, x, y):
        return self.FOREGROUND if self.set(x, y) else self.BACKGROUND

    def xbm(self):
        """The tile as an X bitmap file for `xsetroot -bitmap`."""
        out = []
        width, height = self.WIDTH * self.block, self.HEIGHT * self.block
        for y in range(height):
            for byte in range((width + 7) // 8):
                value = 0
                for bit in range(8):
                    x = byte * 8 + bit
                    if x < width and self.set(x, y):
                        value |= 1 << bit
                out.append(f"0x{value:02x}")
        return (f"#define tile_width {width}\n#define tile_height {height}\n"
                f"static unsigned char tile_bits[] = {{\n{', '.join(out)}}};\n")

    @staticmethod
    def colour(rgb):
        return "#%02x%02x%02x" % rgb

    def mismatches(self, image, x0, y0, width, height, origin=(0, 0), limit=5):
        """Pixels of image[x0.., y0..] that differ from the pattern at screen
        position origin + (x, y)."""
        count, first = 0, []
        fg, bg = bytes(self.FOREGROUND), bytes(self.BACKGROUND)
        for y in range(y0, y0 + height):
            line = image.row(y, x0, width)
            sy = origin[1] + y
            expect = b"".join(fg if self.set(origin[0] + x, sy) else bg
                              for x in range(x0, x0 + width))
            if line == expect:
                continue
            for i in range(width):
                if line[3 * i:3 * i + 3] != expect[3 * i:3 * i + 3]:
                    count += 1
                    if len(first) < limit:
                        first.append((x0 + i, y, tuple(line[3 * i:3 * i + 3])))
        return count, first
