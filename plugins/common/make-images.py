#!/usr/bin/python3
"""Draws the plug-ins' images (Python's standard library only) and writes them
as PNG and GIF files:

    make-images.py fetchwell DIR   Driver_32, Scanner_Driver_32, ORV_32, PCFax_32,
                                   PLC_32, SCV_32 (32x32) and Caution (64x64)
    make-images.py start DIR       Main.png, Title.png, Model.gif

Shapes are rendered at four times the size and averaged down (smooth edges).
"""
import os
import struct
import sys
import zlib

SCALE = 4

FONT = {  # 5x7 capitals, one string per row
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "!": ["00100", "00100", "00100", "00100", "00100", "00000", "00100"],
    " ": ["00000"] * 7,
}


class Canvas:
    def __init__(self, width, height, background=(0, 0, 0, 0)):
        self.w, self.h = width * SCALE, height * SCALE
        self.width, self.height = width, height
        self.px = [list(background) for _ in range(self.w * self.h)]

    def _blend(self, x, y, color):
        r, g, b, a = color
        p = self.px[y * self.w + x]
        alpha = a / 255.0
        for i, c in enumerate((r, g, b)):
            p[i] = p[i] * (1 - alpha) + c * alpha
        p[3] = min(255, p[3] + a * (1 - p[3] / 255.0))

    def _span(self, x0, x1, y0, y1, inside, color):
        x0, x1 = max(0, int(x0 * SCALE)), min(self.w, int(x1 * SCALE) + 1)
        y0, y1 = max(0, int(y0 * SCALE)), min(self.h, int(y1 * SCALE) + 1)
        for y in range(y0, y1):
            fy = (y + 0.5) / SCALE
            for x in range(x0, x1):
                if inside((x + 0.5) / SCALE, fy):
                    self._blend(x, y, color)

    def rect(self, x, y, w, h, color, radius=0):
        def inside(px, py):
            if not (x <= px < x + w and y <= py < y + h):
                return False
            if radius <= 0:
                return True
            cx = min(max(px, x + radius), x + w - radius)
            cy = min(max(py, y + radius), y + h - radius)
            return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2
        self._span(x, x + w, y, y + h, inside, color)

    def circle(self, cx, cy, r, color, ring=0):
        def inside(px, py):
            d = (px - cx) ** 2 + (py - cy) ** 2
            return d <= r * r and (ring <= 0 or d >= (r - ring) ** 2)
        self._span(cx - r, cx + r, cy - r, cy + r, inside, color)

    def polygon(self, points, color):
        def inside(px, py):
            hit = False
            for i in range(len(points)):
                (x1, y1), (x2, y2) = points[i], points[i - 1]
                if (y1 > py) != (y2 > py) and px < (x2 - x1) * (py - y1) / (y2 - y1) + x1:
                    hit = not hit
            return hit
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        self._span(min(xs), max(xs), min(ys), max(ys), inside, color)

    def text(self, x, y, text, size, color):
        for ch in text:
            glyph = FONT[ch]
            for row, bits in enumerate(glyph):
                for col, bit in enumerate(bits):
                    if bit == "1":
                        self.rect(x + col * size, y + row * size, size, size, color)
            x += 6 * size

    def pixels(self):
        """The canvas averaged down to its real size, as rows of RGBA tuples."""
        rows = []
        n = SCALE * SCALE
        for y in range(self.height):
            row = []
            for x in range(self.width):
                acc = [0.0, 0.0, 0.0, 0.0]
                for sy in range(SCALE):
                    base = (y * SCALE + sy) * self.w + x * SCALE
                    for sx in range(SCALE):
                        p = self.px[base + sx]
                        a = p[3]
                        acc[0] += p[0] * a
                        acc[1] += p[1] * a
                        acc[2] += p[2] * a
                        acc[3] += a
                alpha = acc[3] / n
                if acc[3] > 0:
                    row.append(tuple(int(round(acc[i] / acc[3])) for i in range(3)) + (int(round(alpha)),))
                else:
                    row.append((0, 0, 0, 0))
            rows.append(row)
        return rows


def text_width(text, size):
    return len(text) * 6 * size - size


def write_png(path, canvas):
    rows = canvas.pixels()
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def write_gif(path, canvas, background=(255, 255, 255)):
    """An opaque GIF: pixels over `background`, reduced to a 6x6x6 palette."""
    rows = canvas.pixels()
    levels = [0, 51, 102, 153, 204, 255]
    palette = [(r, g, b) for r in levels for g in levels for b in levels]
    palette += [(0, 0, 0)] * (256 - len(palette))

    def index(p):
        a = p[3] / 255.0
        rgb = [p[i] * a + background[i] * (1 - a) for i in range(3)]
        q = [min(5, int(round(c / 51.0))) for c in rgb]
        return q[0] * 36 + q[1] * 6 + q[2]
    indices = [index(p) for row in rows for p in row]

    # LZW with 8-bit codes, the table reset whenever it is full.
    clear, end = 256, 257
    out_bits, bit_count, stream = 0, 0, bytearray()
    code_size = 9

    def emit(code):
        nonlocal out_bits, bit_count
        out_bits |= code << bit_count
        bit_count += code_size
        while bit_count >= 8:
            stream.append(out_bits & 0xFF)
            out_bits >>= 8
            bit_count -= 8
    table = {(i,): i for i in range(256)}
    next_code = 258
    emit(clear)
    current = ()
    for value in indices:
        candidate = current + (value,)
        if candidate in table:
            current = candidate
            continue
        emit(table[current])
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(256)}
            next_code = 258
            code_size = 9
        current = (value,)
    if current:
        emit(table[current])
    emit(end)
    if bit_count:
        stream.append(out_bits & 0xFF)

    data = b"GIF89a" + struct.pack("<HHBBB", canvas.width, canvas.height, 0xF7, 0, 0)
    data += bytes(v for rgb in palette for v in rgb)
    data += b"," + struct.pack("<HHHHB", 0, 0, canvas.width, canvas.height, 0) + b"\x08"
    for i in range(0, len(stream), 255):
        block = stream[i:i + 255]
        data += bytes([len(block)]) + bytes(block)
    data += b"\x00;"
    with open(path, "wb") as f:
        f.write(data)


GREY = (110, 116, 126, 255)
LIGHT = (214, 218, 224, 255)
WHITE = (255, 255, 255, 255)
BLUE = (36, 98, 196, 255)
DARK = (40, 44, 52, 255)
GREEN = (46, 150, 90, 255)
ORANGE = (232, 140, 32, 255)
YELLOW = (250, 204, 30, 255)


def printer(c, x, y, s, tray=BLUE):
    """A printer in a box of 32x32 units at (x, y) scaled by s."""
    c.rect(x + 8 * s, y + 3 * s, 16 * s, 9 * s, WHITE)
    c.rect(x + 8 * s, y + 3 * s, 16 * s, 1 * s, LIGHT)
    c.rect(x + 2 * s, y + 10 * s, 28 * s, 14 * s, GREY, radius=3 * s)
    c.rect(x + 4 * s, y + 12 * s, 24 * s, 3 * s, DARK, radius=1 * s)
    c.circle(x + 26 * s, y + 19 * s, 1.5 * s, GREEN)
    c.rect(x + 6 * s, y + 24 * s, 20 * s, 5 * s, tray, radius=1 * s)
    c.rect(x + 9 * s, y + 21 * s, 14 * s, 5 * s, WHITE)


def fetchwell_images(folder):
    c = Canvas(32, 32)
    printer(c, 0, 0, 1)
    write_png(os.path.join(folder, "Driver_32.png"), c)

    c = Canvas(32, 32)
    c.rect(2, 8, 28, 6, LIGHT, radius=2)
    c.rect(2, 14, 28, 12, GREY, radius=3)
    c.rect(5, 16, 22, 5, (150, 200, 240, 255), radius=1)
    c.rect(5, 18, 22, 1.2, (255, 255, 255, 230))
    c.circle(26, 23, 1.4, GREEN)
    write_png(os.path.join(folder, "Scanner_Driver_32.png"), c)

    c = Canvas(32, 32)
    c.circle(16, 16, 14, BLUE)
    c.circle(16, 16, 11, WHITE)
    c.polygon([(15, 17), (17, 15), (25, 9), (23, 11)], DARK)
    c.circle(16, 16, 2.2, DARK)
    c.rect(9, 22, 14, 2, GREEN, radius=1)
    write_png(os.path.join(folder, "ORV_32.png"), c)

    c = Canvas(32, 32)
    printer(c, 0, 2, 0.8, tray=ORANGE)
    c.rect(20, 2, 10, 4, DARK, radius=2)
    c.rect(21, 5, 3, 4, DARK, radius=1)
    c.rect(26, 5, 3, 4, DARK, radius=1)
    write_png(os.path.join(folder, "PCFax_32.png"), c)

    c = Canvas(32, 32)
    c.polygon([(16, 2), (26, 18), (6, 18)], (70, 160, 230, 255))
    c.circle(16, 20, 10, (70, 160, 230, 255))
    c.circle(12.5, 20, 3, (220, 240, 255, 220))
    write_png(os.path.join(folder, "PLC_32.png"), c)

    c = Canvas(32, 32)
    c.rect(5, 3, 18, 26, WHITE)
    c.rect(5, 3, 18, 26, (0, 0, 0, 40))
    for y in (8, 12, 16, 20):
        c.rect(8, y, 12, 1.3, GREY)
    c.polygon([(18, 28), (29, 11), (31, 13), (20, 30), (17, 31)], BLUE)
    c.polygon([(17, 31), (18, 28), (20, 30)], DARK)
    write_png(os.path.join(folder, "SCV_32.png"), c)

    c = Canvas(64, 64)
    c.polygon([(32, 4), (61, 58), (3, 58)], DARK)
    c.polygon([(32, 10), (56, 55), (8, 55)], YELLOW)
    c.text(26, 22, "!", 2.4, DARK)
    write_png(os.path.join(folder, "Caution.png"), c)


def start_images(folder):
    c = Canvas(180, 180)
    c.circle(90, 80, 70, (228, 236, 248, 255))
    printer(c, 34, 24, 3.5)
    c.text(90 - text_width("VELMORA", 3) / 2, 152, "VELMORA", 3, BLUE)
    write_png(os.path.join(folder, "Main.png"), c)

    title = "VELMORA PRINTER INSTALLER"
    c = Canvas(420, 48)
    c.rect(0, 0, 420, 48, (24, 64, 140, 255), radius=8)
    c.text(210 - text_width(title, 2.4) / 2, 15.6, title, 2.4, WHITE)
    write_png(os.path.join(folder, "Title.png"), c)

    c = Canvas(180, 140)
    c.rect(0, 0, 180, 140, WHITE)
    printer(c, 26, 6, 4, tray=(24, 64, 140, 255))
    write_gif(os.path.join(folder, "Model.gif"), c)


def main():
    which, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    {"fetchwell": fetchwell_images, "start": start_images}[which](folder)


if __name__ == "__main__":
    main()
