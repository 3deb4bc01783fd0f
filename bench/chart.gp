# Bar chart of the ratios of Quorvel+ to each peer.
# gnuplot -e "data='chart.tsv'; output='results.png'" chart.gp

set terminal pngcairo size 1200,1000 font "sans,10"
set output output
set datafile separator "\t"
set datafile missing "-"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set grid ytics
set key top right
set xtics noenhanced rotate by -20 scale 0
set bmargin 7
set logscale y
set format y "%g"
set offsets 0, 0, graph 0.05, graph 0.05

set multiplot layout 2,1 title "Quorvel+ compared with each peer, same machine, same run"

set title "Throughput: Quorvel+ req/s ÷ peer req/s (log scale; higher is better, 1.0 or more is the target)"
plot data using 2:xtic(1) title "÷ php -S", \
     '' using 3 title "÷ nginx + php-fpm", \
     1 with lines dashtype 2 linecolor "black" notitle

set title "99th-percentile latency: Quorvel+ ÷ peer (log scale; lower is better)"
plot data using 4:xtic(1) title "÷ php -S", \
     '' using 5 title "÷ nginx + php-fpm", \
     1 with lines dashtype 2 linecolor "black" notitle

unset multiplot
