"""A grouped bar chart as a standalone SVG file, written by hand.

One group per workload; in each group one bar per program, its height the
program's time as a ratio to the best peer's (so the best peer stands at 1),
with the value printed on the bar (and a note after it, when the bar has
one: the thread chart's peak RSS), and the workload's target for unqel
drawn as a dashed line across unqel's bar. Bars taller than the axis are
cut at its top and marked.
"""
from xml.sax.saxutils import escape

WIDTH = 1000
LEFT = 60
RIGHT = 20
TOP = 70
PLOT_HEIGHT = 300
LABEL_SPACE = 64
LEGEND_HEIGHT = 40
BAR = 15
BAR_GAP = 2
FONT = "font-family='DejaVu Sans, Verdana, sans-serif'"


def _nice_top(highest, cap):
    for top in (1.5, 2.0, 2.5, 3.0, 4.0, 6.0, 8.0, 12.0, 16.0):
        if highest <= top or top >= cap:
            return top
    return cap


def write_svg(path, title, subtitle, groups, colours, cap=4.0,
              axis_label="time / best peer's time (lower is better)", target_legend=True):
    """groups: [{"label": [lines], "target": ratio or None,
    "bars": [(program, ratio) or (program, ratio, note)]}]; colours:
    {program: "#rrggbb"} in legend order; cap: the highest the axis goes.
    Notes make the axis a third higher, so that the tallest bar's label
    stays inside the plot."""
    highest = max(bar[1] for g in groups for bar in g["bars"])
    noted = any(len(bar) > 2 for g in groups for bar in g["bars"])
    top = _nice_top(highest * (1.35 if noted else 1.0), cap)
    height = TOP + PLOT_HEIGHT + LABEL_SPACE + LEGEND_HEIGHT
    plot_width = WIDTH - LEFT - RIGHT
    slot = plot_width / len(groups)

    def y_of(value):
        return TOP + PLOT_HEIGHT * (1 - min(value, top) / top)

    out = [
        "<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' viewBox='0 0 %d %d'>" % (
            WIDTH, height, WIDTH, height),
        "<rect width='100%' height='100%' fill='white'/>",
        "<text x='%d' y='26' font-size='17' font-weight='bold' %s>%s</text>" % (LEFT, FONT, escape(title)),
        "<text x='%d' y='46' font-size='12' fill='#444' %s>%s</text>" % (LEFT, FONT, escape(subtitle)),
    ]
    # Axis, grid and the line of the best peer.
    step = 0.5 if top <= 4.0 else 1.0 if top <= 8.0 else 2.0
    tick = 0.0
    while tick <= top + 1e-9:
        y = y_of(tick)
        colour = "#888" if abs(tick - 1.0) < 1e-9 else "#e4e4e4"
        out.append("<line x1='%d' y1='%.1f' x2='%d' y2='%.1f' stroke='%s'/>" % (LEFT, y, WIDTH - RIGHT, y, colour))
        out.append("<text x='%d' y='%.1f' font-size='11' text-anchor='end' %s>%.1f</text>" % (
            LEFT - 6, y + 4, FONT, tick))
        tick += step
    out.append("<text x='14' y='%d' font-size='11' %s transform='rotate(-90 14 %d)' text-anchor='middle'>"
               "%s</text>" % (TOP + PLOT_HEIGHT // 2, FONT, TOP + PLOT_HEIGHT // 2, escape(axis_label)))
    for i, group in enumerate(groups):
        bars = group["bars"]
        span = len(bars) * BAR + (len(bars) - 1) * BAR_GAP
        x0 = LEFT + i * slot + (slot - span) / 2
        for j, bar in enumerate(bars):
            program, value = bar[0], bar[1]
            note = " \u00b7 %s" % bar[2] if len(bar) > 2 else ""
            x = x0 + j * (BAR + BAR_GAP)
            y = y_of(value)
            out.append("<rect x='%.1f' y='%.1f' width='%d' height='%.1f' fill='%s'><title>%s: %.2f%s</title></rect>" % (
                x, y, BAR, TOP + PLOT_HEIGHT - y, colours[program], escape(program), value, escape(note)))
            cut = value > top
            label = ("%.1f" if value >= 10 else "%.2f") % value + escape(note)
            out.append("<text x='%.1f' y='%.1f' font-size='9' text-anchor='start' %s "
                       "transform='rotate(-90 %.1f %.1f)'>%s%s</text>" % (
                           x + BAR / 2 + 3, y - 3 if not cut else y + 3, FONT, x + BAR / 2 + 3,
                           y - 3 if not cut else y + 3, label, " \u2191" if cut else ""))
            if j == 0 and group.get("target") is not None:
                ty = y_of(group["target"])
                out.append("<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#c00' stroke-width='2' "
                           "stroke-dasharray='3,2'/>" % (x - 3, ty, x + BAR + 3, ty))
        for k, line in enumerate(group["label"]):
            out.append("<text x='%.1f' y='%d' font-size='11' text-anchor='middle' %s>%s</text>" % (
                LEFT + i * slot + slot / 2, TOP + PLOT_HEIGHT + 16 + 13 * k, FONT, escape(line)))
    # Legend.
    x = LEFT
    y = TOP + PLOT_HEIGHT + LABEL_SPACE + 16
    for program, colour in colours.items():
        out.append("<rect x='%d' y='%d' width='12' height='12' fill='%s'/>" % (x, y - 10, colour))
        out.append("<text x='%d' y='%d' font-size='12' %s>%s</text>" % (x + 17, y, FONT, escape(program)))
        x += 28 + 7 * len(program)
    if target_legend:
        out.append("<line x1='%d' y1='%d' x2='%d' y2='%d' stroke='#c00' stroke-width='2' stroke-dasharray='3,2'/>" % (
            x, y - 4, x + 16, y - 4))
        out.append("<text x='%d' y='%d' font-size='12' %s>unqel's target</text>" % (x + 21, y, FONT))
    out.append("</svg>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
