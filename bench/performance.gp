# Time against notebook size, log scales: nbweaver, nbconvert and pandoc on the mixed notebooks of
# bench/gen_notebooks.py. Called by bench/run with `data` (series file) and `output` (PNG) set.
set terminal pngcairo size 900,560 font ",11"
set output output
set title "Notebook to text, whole process (CPU time, median; shared machine, run under nice)"
set xlabel "notebook size (MB)"
set ylabel "CPU time (s)"
set logscale xy
# Room around the points, so that none sits on the frame.
set xrange [0.3:40]
set yrange [0.003:30]
set grid
set key top left
plot data using 1:2 with linespoints lw 2 pt 7 title "nbweaver --to py:percent", \
     data using 1:3 with linespoints lw 2 pt 5 title "jupyter nbconvert --to script", \
     data using 1:4 with linespoints lw 2 pt 9 title "pandoc -f ipynb -t markdown"
