#!/usr/bin/python3
"""Draws Brightwork's images with the plug-ins' drawing helpers
(plugins/common/make-images.py):

    make-images.py DIR   img_info_35.png (35x35) and Caution.png (64x64)
"""
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("images", os.path.join(HERE, "..", "..", "common", "make-images.py"))
images = importlib.util.module_from_spec(spec)
spec.loader.exec_module(images)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    c = images.Canvas(35, 35)
    c.circle(17.5, 17.5, 16.5, images.BLUE)
    c.circle(17.5, 9.5, 2.6, images.WHITE)
    c.rect(15.2, 14, 4.6, 13, images.WHITE, radius=1)
    c.rect(12.5, 25, 10, 2.6, images.WHITE, radius=1)
    images.write_png(os.path.join(folder, "img_info_35.png"), c)

    c = images.Canvas(64, 64)
    c.polygon([(32, 4), (61, 58), (3, 58)], images.DARK)
    c.polygon([(32, 10), (56, 55), (8, 55)], images.YELLOW)
    c.text(26, 22, "!", 2.4, images.DARK)
    images.write_png(os.path.join(folder, "Caution.png"), c)


if __name__ == "__main__":
    main()
