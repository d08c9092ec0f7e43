"""What an experiment's batch jobs ask the cluster for: memory and a time
limit from the number of frames and the size of the first, read from image
headers only (PIL for PNG, tifffile for TIFF), so that sizing stays cheap on
a stack of thousands of pages."""

import functools
import logging
import math
import os

import tifffile
from PIL import PngImagePlugin

__all__ = ["job_resources"]

# What a batch job of an experiment asks the cluster for, unless its sheet row
# gives mem_mb or runtime. A megapixel is 1024 x 1024 pixels. state_classifier
# holds a few frames per thread at a time; track_cells keeps every frame's
# runs of pixels, so its memory grows with the frame count. Both are set well
# above what the benchmarks measured, because a job that runs out of memory or
# time is lost whole.
BASE_MEM_MB = 1024
MEM_MB_PER_THREAD_MEGAPIXEL = 64
MEM_MB_PER_FRAME_MEGAPIXEL = 0.125
BASE_RUNTIME_MINUTES = 10
SECONDS_PER_FRAME_MEGAPIXEL = 2
# Frames whose size cannot be read from a PNG or TIFF header count as 2048 x 2048.
ASSUMED_MEGAPIXELS = 4.0
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# A damaged TIFF only means an unknown size here; tifffile's complaints about
# it would land among Snakemake's own messages.
logging.getLogger("tifffile").addHandler(logging.NullHandler())
logging.getLogger("tifffile").propagate = False


def job_resources(experiment):
    """Memory (MB) and time limit (minutes) of the experiment's batch jobs."""
    frames, megapixels = frame_count_and_megapixels(experiment.binary)
    mem_mb = BASE_MEM_MB + math.ceil(
        experiment.threads * megapixels * MEM_MB_PER_THREAD_MEGAPIXEL) + math.ceil(
            frames * megapixels * MEM_MB_PER_FRAME_MEGAPIXEL)
    runtime = BASE_RUNTIME_MINUTES + math.ceil(
        frames * megapixels * SECONDS_PER_FRAME_MEGAPIXEL / 60)
    return experiment.mem_mb or mem_mb, experiment.runtime or runtime


@functools.lru_cache(maxsize=None)
def frame_count_and_megapixels(directory):
    """Number of frames in a mask directory or stack and the size of its first frame.

    A directory that cannot be read (it may be made by an earlier rule, or be
    missing in a dry run) has no frames."""
    if os.path.isfile(directory):
        frames, size = tiff_pages(directory)
        return frames, megapixels_of(size)
    try:
        names = sorted(entry.name for entry in os.scandir(directory)
                       if entry.is_file() and not entry.name.startswith("."))
    except OSError:
        return 0, ASSUMED_MEGAPIXELS
    if not names:
        return 0, ASSUMED_MEGAPIXELS
    return len(names), megapixels_of(image_size(os.path.join(directory, names[0])))


def megapixels_of(size):
    return size[0] * size[1] / 2**20 if size else ASSUMED_MEGAPIXELS


def image_size(path):
    """Width and height of a PNG or TIFF frame; None for other or broken files."""
    return png_size(path) or tiff_pages(path)[1]


def png_size(path):
    """Width and height from a PNG's header chunk; None for other or broken files.

    Only that chunk is read, and its checksum is not checked (Image.open would
    check it): a frame cut off right after its header still tells its size."""
    try:
        with open(path, "rb") as image:
            if image.read(len(PNG_SIGNATURE)) != PNG_SIGNATURE:
                return None
            header = PngImagePlugin.PngStream(image)
            chunk, position, length = header.read()
            if chunk != b"IHDR":
                return None
            header.call(chunk, position, length)
            return header.im_size
    except Exception:  # any damage leaves the size unknown
        return None


def tiff_pages(path):
    """Pages of a TIFF or BigTIFF stack and the width and height of its first
    page; (0, None) for other or broken files, and the pages counted so far
    where the chain of pages breaks. tifffile reads only the first page whole;
    counting follows the chain of page offsets without reading the pages."""
    try:
        with tifffile.TiffFile(path) as stack:
            first = stack.pages.first
            size = (first.imagewidth, first.imagelength)
            return len(stack.pages), size if size[0] and size[1] else None
    except Exception:  # any damage leaves the stack unknown
        return 0, None
