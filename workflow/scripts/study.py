"""The settings and the tables of a study (workflow/Snakefile): scenarios from the config, the
split into reference and target animals, the run directory of a scenario, and the results
table and page. It reads and writes only text tables (the run's animals.txt, sites.txt,
pedigree.txt, chips.txt and the TSV tables of vorlanth-eval); every VCF is read by the
project's programs, bcftools and the imputer."""

import html
import itertools
import json
import os
import shlex
import sys

# The settings of a scenario, their defaults, and the short labels that name a grid's scenarios.
DEFAULTS = {
    "target_depth": 0.5,
    "reference_depth": 2.0,
    "error_rate": 0.005,
    "min_gq": 0,
    "panel": "all",
    "reference": "truth",
    "reads_model": {},
}
LABELS = {
    "target_depth": "t",
    "reference_depth": "r",
    "error_rate": "e",
    "min_gq": "q",
    "panel": "p",
    "reference": "ref",
    "reads_model": "m",
}
# The figures of vorlanth-eval's summary.tsv in the results table, in this order.
FIGURES = [
    "compared",
    "missing_share",
    "concordance",
    "concordance_0",
    "concordance_1",
    "concordance_2",
    "nonref_discordance",
    "dosage_r2",
    "dosage_r2_pooled",
    "iqs",
]


def _checked(settings, where):
    for key in settings:
        if key not in DEFAULTS and key != "name":
            raise ValueError(f"{where}: unknown setting {key!r} (settings: {', '.join(DEFAULTS)})")
    if settings["reference"] not in ("truth", "reads"):
        raise ValueError(f"{where}: reference is truth or reads, not {settings['reference']!r}")
    panel = settings["panel"]
    if panel != "all" and (not isinstance(panel, int) or panel < 1):
        raise ValueError(f"{where}: panel is a number of animals above 0, or all")
    if not isinstance(settings["reads_model"], dict):
        raise ValueError(f"{where}: reads_model is a map of settings, such as {{ref_bias: 0.52}}")
    return settings


def _label(value):
    if isinstance(value, dict):
        return "+".join(f"{k}{v}" for k, v in sorted(value.items())) or "none"
    return str(value)


def scenario_settings(config):
    """Every scenario's settings by name: the grid's combinations, then the listed scenarios."""
    base = dict(DEFAULTS)
    base.update(config.get("defaults") or {})
    scenarios = {}
    grid = config.get("grid") or {}
    keys = list(grid)
    for values in itertools.product(*(grid[k] for k in keys)) if keys else []:
        settings = dict(base)
        settings.update(zip(keys, values))
        name = "-".join(LABELS.get(k, k) + _label(v) for k, v in zip(keys, values))
        scenarios[name] = _checked(settings, f"grid scenario {name}")
    for entry in config.get("scenarios") or []:
        if "name" not in entry:
            raise ValueError(f"a listed scenario has no name: {entry}")
        settings = dict(base)
        settings.update({k: v for k, v in entry.items() if k != "name"})
        name = str(entry["name"])
        if name in scenarios or "/" in name:
            raise ValueError(f"scenario name {name!r} is taken or holds a /")
        scenarios[name] = _checked(settings, f"scenario {name}")
    if not scenarios:
        raise ValueError("the config names no scenario (grid or scenarios)")
    return scenarios


def population_command(config, seed):
    population = config["population"]
    if "import" in population:
        return "vorlanth-import " + str(population["import"])
    return f"vorlanth-population --seed {seed} --threads 1 " + str(population["generate"])


def _table(path, separator="\t"):
    """The rows of a text table with a header line, as dicts."""
    with open(path) as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    header = lines[0].split(separator) if separator else lines[0].split()
    return [dict(zip(header, line.split(separator) if separator else line.split()))
            for line in lines[1:]]


def chromosome_names(sites_path):
    names = []
    for row in _table(sites_path):
        if not names or names[-1] != row["chrom"]:
            names.append(row["chrom"])
    return names


def split_animals(population, split, reference_out, targets_out, chips_out):
    """reference.txt and targets.txt (animal names, record order) and chips.tsv (chip, whether
    it holds reference animals, whether it holds targets)."""
    animals = _table(os.path.join(population, "animals.txt"))
    by = split.get("by", "chip")
    chosen = split.get("reference")
    if by == "chip":
        chips = {str(c) for c in chosen}
        reference = [a["chip"] in chips for a in animals]
    elif by == "share":
        count = round(float(chosen) * len(animals))
        reference = [k < count for k in range(len(animals))]
    elif by == "list":
        with open(chosen) as f:
            names = {line.strip() for line in f if line.strip()}
        reference = [a["name"] in names or a["id"] in names for a in animals]
    elif by == "generation":
        generations = {int(g) for g in chosen}
        of = {}
        with open(os.path.join(population, "pedigree.txt")) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 5:
                    of[fields[0]] = int(fields[4])
        reference = [of.get(a["id"]) in generations for a in animals]
    else:
        raise ValueError(f"split by {by!r}: by chip, share, list or generation")
    if not any(reference) or all(reference):
        raise ValueError(f"the split by {by} leaves no reference animal or no target")
    with open(reference_out, "w") as ref, open(targets_out, "w") as tgt:
        for animal, is_reference in zip(animals, reference):
            (ref if is_reference else tgt).write(animal["name"] + "\n")
    roles = {}
    for animal, is_reference in zip(animals, reference):
        role = roles.setdefault(int(animal["chip"]), [0, 0])
        role[0 if is_reference else 1] = 1
    with open(chips_out, "w") as f:
        f.write("chip\treference\ttarget\n")
        for chip in sorted(roles):
            f.write(f"{chip}\t{roles[chip][0]}\t{roles[chip][1]}\n")


def simulation_settings(settings):
    return {k: settings[k] for k in ("target_depth", "reference_depth", "error_rate")}


def simulation_inputs(settings):
    """The settings a scenario's simulation depends on."""
    return {k: settings[k] for k in ("target_depth", "reference_depth", "error_rate",
                                     "reads_model")}


def reads_model_text(settings):
    return "".join(f"{k} {v}\n" for k, v in sorted(settings["reads_model"].items()))


def prepare_run(folder, population, chips_tsv, depths, seed, reads_model):
    """The scenario's run directory: links to the population's genotypes, map, options and
    tables (the genotypes are never copied), and its own chips.txt (a chip holding only
    reference animals at reference_depth, every other at target_depth), simseed and
    reads.model."""
    os.makedirs(folder, exist_ok=True)
    for name in ("genotypes.raw", "chromosome.data", "vorlanth.options", "animals.txt",
                 "sites.txt", "pedigree.txt"):
        source = os.path.join(population, name)
        link = os.path.join(folder, name)
        if os.path.lexists(link):
            os.remove(link)
        if os.path.exists(source):
            os.symlink(os.path.relpath(source, folder), link)
    reference_only = {int(r["chip"]) for r in _table(chips_tsv)
                      if r["reference"] == "1" and r["target"] == "0"}
    with open(os.path.join(population, "chips.txt")) as f:
        lines = [line.split() for line in f if line.strip()]
    with open(os.path.join(folder, "chips.txt"), "w") as f:
        f.write(" ".join(lines[0]) + "\n")
        for fields in lines[1:]:
            chip = int(fields[0])
            depth = depths["reference_depth" if chip in reference_only else "target_depth"]
            f.write(" ".join(fields[:5] + [str(depth), str(depths["error_rate"])]) + "\n")
    with open(os.path.join(folder, "simseed"), "w") as f:
        f.write(f"seed\n{seed}\n")
    model = os.path.join(folder, "reads.model")
    if reads_model:
        with open(model, "w") as f:
            f.write(reads_model)
    elif os.path.lexists(model):
        os.remove(model)


def take_panel(reference, size, out):
    with open(reference) as f:
        names = [line for line in f if line.strip()]
    if size != "all":
        names = names[: int(size)]
    with open(out, "w") as f:
        f.writelines(names)


def imputer_command(template, input, output, wildcards, threads):
    work = os.path.join(os.path.dirname(output.result), "work")
    return template.format(
        reference=shlex.quote(os.path.join(work, "reference.vcf.gz")),
        targets=shlex.quote(os.path.join(work, "targets.vcf.gz")),
        result=shlex.quote(output.result),
        run=shlex.quote(os.path.dirname(os.path.dirname(os.path.dirname(input.low))) + "/run"),
        chrom=shlex.quote(wildcards.chrom),
        seed=wildcards.seed,
        threads=threads,
        work=shlex.quote(work),
    )


# ---------------------------------------------------------------------------------------------
# The results.
SETTING_COLUMNS = ["target_depth", "reference_depth", "error_rate", "min_gq", "panel",
                   "reference", "reads_model"]


def _setting_text(settings, key):
    value = settings[key]
    if key == "reads_model":
        return ";".join(f"{k}={v}" for k, v in sorted(value.items())) or "none"
    return str(value)


def _summary(path):
    return {row["name"]: row["value"] for row in _table(path)}


def _mean(texts):
    """The mean of figures as vorlanth-eval writes them (6 decimals, NA when undefined); one
    figure is kept as written."""
    if len(texts) == 1:
        return texts[0]
    if any(t == "NA" for t in texts):
        return "NA"
    if all(t.isdigit() for t in texts) and sum(int(t) for t in texts) % len(texts) == 0:
        return str(sum(int(t) for t in texts) // len(texts))  # a count, the same in each
    return f"{sum(float(t) for t in texts) / len(texts):.6f}"


def write_tables(settings, seeds, table, repetitions, bins):
    header = ["scenario"] + SETTING_COLUMNS
    with open(repetitions, "w") as f:
        f.write("\t".join(header[:1] + ["seed"] + header[1:] + FIGURES) + "\n")
        for name, s in settings.items():
            for seed in seeds:
                summary = _summary(f"scenarios/{name}/{seed}/score/summary.tsv")
                f.write("\t".join([name, str(seed)] + [_setting_text(s, k) for k in SETTING_COLUMNS]
                                  + [summary[k] for k in FIGURES]) + "\n")
    with open(table, "w") as f:
        f.write("\t".join(header + ["repetitions"] + FIGURES) + "\n")
        for name, s in settings.items():
            summaries = [_summary(f"scenarios/{name}/{seed}/score/summary.tsv") for seed in seeds]
            f.write("\t".join([name] + [_setting_text(s, k) for k in SETTING_COLUMNS]
                              + [str(len(seeds))]
                              + [_mean([m[k] for m in summaries]) for k in FIGURES]) + "\n")
    with open(bins, "w") as f:
        first = True
        for name in settings:
            for seed in seeds:
                rows = _table(f"scenarios/{name}/{seed}/score/by_bin.tsv")
                if first:
                    f.write("\t".join(["scenario", "seed"] + list(rows[0])) + "\n")
                    first = False
                for row in rows:
                    f.write("\t".join([name, str(seed)] + list(row.values())) + "\n")


# The page: inline SVG charts, no script, no network.
COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2",
           "#17becf", "#7f7f7f", "#bcbd22"]
WIDTH, HEIGHT = 420, 300
LEFT, RIGHT, TOP, BOTTOM = 56, 16, 34, 48


def _number(text):
    try:
        value = float(text)
    except ValueError:
        return None
    return value if value == value else None


def _chart(title, x_label, x_ticks, series, y_label):
    """One line chart: series is [(label, colour, [(x position 0..1, y or None)])], y from 0 to
    1. The legend goes beside the chart, in the page's HTML."""
    plot_w = WIDTH - LEFT - RIGHT
    plot_h = HEIGHT - TOP - BOTTOM
    px = lambda x: LEFT + x * plot_w  # noqa: E731
    py = lambda y: TOP + (1 - y) * plot_h  # noqa: E731
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
           f'viewBox="0 0 {WIDTH} {HEIGHT}" class="chart" role="img" '
           f'aria-label="{html.escape(title)}" font-family="DejaVu Sans, sans-serif">']
    out.append(f'<text x="{WIDTH / 2:.1f}" y="18" font-size="13" text-anchor="middle">'
               f'{html.escape(title)}</text>')
    for k in range(6):
        y = k / 5
        out.append(f'<line x1="{LEFT}" x2="{LEFT + plot_w}" y1="{py(y):.1f}" y2="{py(y):.1f}" '
                   'stroke="#ddd"/>')
        out.append(f'<text x="{LEFT - 6}" y="{py(y) + 4:.1f}" font-size="11" '
                   f'text-anchor="end">{y:.1f}</text>')
    for position, text in x_ticks:
        out.append(f'<text x="{px(position):.1f}" y="{TOP + plot_h + 16}" font-size="11" '
                   f'text-anchor="middle">{html.escape(text)}</text>')
    out.append(f'<text x="{LEFT + plot_w / 2:.1f}" y="{HEIGHT - 8}" font-size="12" '
               f'text-anchor="middle">{html.escape(x_label)}</text>')
    out.append(f'<text x="14" y="{TOP + plot_h / 2:.1f}" font-size="12" text-anchor="middle" '
               f'transform="rotate(-90 14 {TOP + plot_h / 2:.1f})">{html.escape(y_label)}</text>')
    out.append(f'<rect x="{LEFT}" y="{TOP}" width="{plot_w}" height="{plot_h}" fill="none" '
               'stroke="#888"/>')
    for label, colour, points in series:
        shown = [(x, y) for x, y in points if y is not None]
        if len(shown) > 1:
            path = " ".join(f"{px(x):.1f},{py(y):.1f}" for x, y in shown)
            out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" '
                       'stroke-width="2"/>')
        for x, y in shown:
            out.append(f'<circle cx="{px(x):.1f}" cy="{py(y):.1f}" r="3.5" fill="{colour}">'
                       f'<title>{html.escape(label)}: {y:.4f}</title></circle>')
    out.append("</svg>")
    return "\n".join(out)


def _legend(series):
    items = "".join(f'<li><span class="key" style="background:{colour}"></span>'
                    f"{html.escape(label)}</li>" for label, colour, _ in series)
    return f'<ul class="legend">{items}</ul>'


def write_page(table, bins, out):
    rows = _table(table)
    bin_rows = _table(bins)
    depths = sorted({float(r["target_depth"]) for r in rows})
    position = {d: (k + 0.5) / len(depths) for k, d in enumerate(depths)}
    # A line per threshold (and per combination of the other settings, when they vary).
    others = [k for k in SETTING_COLUMNS if k != "target_depth" and k != "min_gq"
              and len({r[k] for r in rows}) > 1]
    groups = {}
    for r in rows:
        key = (int(r["min_gq"]),) + tuple(r[k] for k in others)
        groups.setdefault(key, []).append(r)
    sections = []
    depth_series = {}
    for figure, title in [("concordance", "Genotype concordance"),
                          ("nonref_discordance", "Non-reference discordance"),
                          ("dosage_r2_pooled", "Dosage r\u00b2 (pooled)"),
                          ("iqs", "IQS (mean of loci)")]:
        series = []
        for k, (key, members) in enumerate(sorted(groups.items())):
            label = f"--min-gq {key[0]}" + "".join(f", {o} {v}" for o, v in zip(others, key[1:]))
            points = sorted((position[float(r["target_depth"])], _number(r[figure]))
                            for r in members)
            series.append((label, COLOURS[k % len(COLOURS)], points))
        depth_series[figure] = series
        ticks = [(position[d], f"{d:g}x") for d in depths]
        sections.append(_chart(title, "target read depth", ticks, series, figure))
    legend = _legend(depth_series["concordance"])
    # r^2 by frequency bin, a line per scenario (the mean over repetitions).
    bin_names = []
    for r in bin_rows:
        if r["bin"] not in bin_names:
            bin_names.append(r["bin"])
    bin_position = {b: (k + 0.5) / len(bin_names) for k, b in enumerate(bin_names)}
    by_scenario = {}
    for r in bin_rows:
        by_scenario.setdefault(r["scenario"], {}).setdefault(r["bin"], []).append(
            _number(r["r2_pooled"]))
    bin_series = []
    for k, r in enumerate(rows):
        values = by_scenario.get(r["scenario"], {})
        points = []
        for b in bin_names:
            shown = [v for v in values.get(b, []) if v is not None]
            points.append((bin_position[b], sum(shown) / len(shown) if shown else None))
        bin_series.append((r["scenario"], COLOURS[k % len(COLOURS)], points))
    bin_chart = _chart("Dosage r\u00b2 (pooled) by minor allele frequency",
                       "minor allele frequency of the truth",
                       [(bin_position[b], b) for b in bin_names], bin_series, "r2_pooled")
    header = list(rows[0])
    table_html = "<table><tr>" + "".join(f"<th>{html.escape(h)}</th>" for h in header) + "</tr>"
    for r in rows:
        table_html += "<tr>" + "".join(f"<td>{html.escape(r[h])}</td>" for h in header) + "</tr>"
    table_html += "</table>"
    page = f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>vorlanth study</title>
<style>
body {{ font-family: "DejaVu Sans", sans-serif; margin: 24px; color: #222; }}
.charts {{ display: flex; flex-wrap: wrap; gap: 12px; align-items: flex-start; }}
.legend {{ list-style: none; padding: 0; font-size: 13px; }}
.legend li {{ margin: 4px 0; }}
.key {{ display: inline-block; width: 14px; height: 14px; margin-right: 6px;
        vertical-align: middle; }}
table {{ border-collapse: collapse; font-size: 12px; }}
td, th {{ border: 1px solid #ccc; padding: 2px 6px; text-align: right; }}
</style></head>
<body>
<h1>Imputation study</h1>
<p>{len(rows)} scenarios; figures of vorlanth-eval on the target animals, merged over the
chromosomes (results/study.tsv; the mean over repetitions).</p>
<h2>Accuracy against the target read depth, per genotype-quality threshold</h2>
<div class="charts">{"".join(sections)}{legend}</div>
<h2>By allele frequency</h2>
<div class="charts">{bin_chart}{_legend(bin_series)}</div>
<h2>The scenarios</h2>
{table_html}
</body></html>
"""
    with open(out, "w") as f:
        f.write(page)


def main(argv):
    """The workflow's steps that write text tables, as commands (a job is then a plain process,
    the same locally and on a cluster):
      study.py split POPULATION SPLIT-JSON REFERENCE TARGETS CHIPS
      study.py prepare FOLDER POPULATION CHIPS SETTINGS-JSON SEED
      study.py panel REFERENCE SIZE OUT
      study.py tables SETTINGS-JSON SEEDS-JSON TABLE REPETITIONS BINS
      study.py page TABLE BINS OUT"""
    command, args = argv[1], argv[2:]
    if command == "split":
        split_animals(args[0], json.loads(args[1]), *args[2:5])
    elif command == "prepare":
        settings = json.loads(args[3])
        prepare_run(args[0], args[1], args[2], simulation_settings(settings), int(args[4]),
                    reads_model_text(settings))
    elif command == "panel":
        take_panel(args[0], args[1] if args[1] == "all" else int(args[1]), args[2])
    elif command == "tables":
        write_tables(json.loads(args[0]), json.loads(args[1]), *args[2:5])
    elif command == "page":
        write_page(*args[0:3])
    else:
        raise SystemExit(f"study.py: unknown step {command!r}")


if __name__ == "__main__":
    main(sys.argv)
