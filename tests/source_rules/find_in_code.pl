#!/usr/bin/perl
# Usage: find_in_code.pl <pattern> <root> <file>...
# Prints "file:line:text" for every line of the given C++ sources (paths
# relative to root) that matches the Perl pattern once its comments are
# removed and the text of its string and character literals emptied.
# Exits 1 when a line matched, 0 otherwise.
use strict;
use warnings;
my ($pattern, $root, @files) = @ARGV;
my $found = 0;
for my $file (@files) {
    open(my $in, '<', "$root/$file") or die "$root/$file: $!\n";
    local $/;
    my $text = <$in>;
    close($in);
    # Comments go, keeping their line ends; literals keep only their quotes.
    $text =~ s{(/\*.*?\*/)|(//[^\n]*)|("(?:[^"\\\n]|\\.)*")|('(?:[^'\\\n]|\\.)*')}{
        defined $1 ? ("\n" x ($1 =~ tr/\n//)) : defined $2 ? "" : defined $3 ? '""' : "''"
    }gse;
    my $number = 0;
    for my $line (split /\n/, $text, -1) {
        ++$number;
        if ($line =~ /$pattern/) {
            print "$file:$number:$line\n";
            $found = 1;
        }
    }
}
exit $found;
