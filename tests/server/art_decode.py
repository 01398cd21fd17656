# Prints, for each image file named on the command line, what the image
# library makes of it: "<name> <format> <version> <width>x<height>", and for
# an icon file the sizes it holds.
import os
import sys

from PIL import Image

for path in sys.argv[1:]:
    with Image.open(path) as im:
        im.load()
        name = os.path.basename(path)
        if im.format == "ICO":
            sizes = sorted(im.info.get("sizes", im.ico.sizes()))
            print(name, "ICO", " ".join("%dx%d" % s for s in sizes))
        else:
            print(name, im.format, im.info.get("version", b"").decode(), "%dx%d" % im.size)
