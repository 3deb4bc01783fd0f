# Memory and GUI response over the soak (see soak.sh).
# gnuplot -e "data='samples.tsv'; output='soak.png'; warmup=60" soak.gp

set terminal pngcairo size 1200,700 font "sans,10"
set output output
set datafile separator "\t"
set grid
set key top right opaque box
set xlabel "seconds under load"
set ylabel "RssAnon, MiB"
set y2label "click handled after, ms"
set ytics nomirror
set y2tics
set yrange [0:*]
set y2range [0:150<*]
set arrow from warmup, graph 0 to warmup, graph 1 nohead dashtype 2
set label "end of warm-up" at warmup, graph 0.05 offset 1, 0
set title "Quorvel+ at logging Basic under full load: memory and GUI response"
plot data using 1:($2 / 1024) every ::1 with linespoints title "RssAnon (MiB)", \
     '' using 1:3 every ::1 axes x1y2 with linespoints title "click handled after (ms)", \
     100 axes x1y2 with lines dashtype 3 linecolor "black" title "100 ms target"
