#!/usr/bin/env python3
"""Writes a site table (locus, chrom, pos) for a real data run folder, from the map of its
R source: realdata_sites.py REALDATA DATASET OUT.

The run folders of the real data carry no positions (chromosome.data's fifth value is 0), so
they are read from the source .RData through the converter that made the folders
(REALDATA/convert.py). Loci are matched by their labels in chromosome.data. Cattle positions
are in Mb; mice positions are in cM of a sex-averaged map and are turned into base pairs at
0.5 cM per Mb (2 Mb per cM, the mouse genome's average), the density the mouse-like
population uses.
"""
import os
import sys


def main():
    realdata, dataset, out = sys.argv[1:4]
    sys.path.insert(0, realdata)
    import convert  # noqa: E402  (the converter of the real data)

    source = {"synbreed-cattle": ("cattle.RData", "cattle", 1e6),
              "synbreed-mice": ("mice.RData", "mice", 2e6)}[dataset]
    objs = convert.read_rdata(os.path.join(realdata, "source", "synbreedData-1.5", source[0]))
    gmap = convert.list_element(objs[source[1]], "map")
    names = convert.row_names(gmap)
    chrom = convert.list_element(gmap, "chr")
    chrom_values = chrom.value
    if chrom.attr("levels") is not None:
        levels = chrom.attr("levels").value
        chrom_values = [levels[v - 1] for v in chrom_values]
    pos = convert.list_element(gmap, "pos").value
    where = {n: (str(c), p) for n, c, p in zip(names, chrom_values, pos)}
    with open(os.path.join(realdata, dataset, "chromosome.data")) as f, open(out, "w") as o:
        next(f)
        o.write("locus\tchrom\tpos\n")
        for line in f:
            fields = line.split()
            c, p = where[fields[0]]
            o.write("%s\t%s\t%d\n" % (fields[3], c, round(p * source[2])))


if __name__ == "__main__":
    main()
