#!/usr/bin/perl
# Usage: layer_includes.pl <source root>
# Fails when a source includes a header of a layer of common/ that its
# target does not link, directly or through the layers that it links: a
# lower layer that includes a higher one, or a program that includes a layer
# it does not link. The build fails on such an include too (each layer's
# include folder is its own folder alone); this finds it in every file,
# compiled or not, and names the line. Headers are included by their layer's
# name ("files/atomic_file.h"; the device library's kyvra.h alone by its bare
# name): a bare include of a layer's header fails too. Also fails on a
# header name found in two layers and on a source that lies loose at
# common/'s top.
#
# A layer is a folder of common/ with a CMakeLists.txt: it holds the headers
# in that folder, and its target is the one library that CMakeLists.txt
# adds. A source belongs to the folder of the nearest CMakeLists.txt above
# it, and may include the headers of that folder's own layer and those of
# every layer reached from the targets named in that CMakeLists.txt, link by
# link (target_link_libraries, in every CMakeLists.txt of the tree).
# tests/layering/, whose sources include the wrong way on purpose to show
# that the build fails, is left out. Prints "file:line: ..." for each
# fault; exits 1 when there is one.
use strict;
use warnings;
use File::Find;

my $root = shift // die "usage: layer_includes.pl <source root>\n";
$root =~ s{/+$}{};

my (%lists, @sources);
find({no_chdir => 1, wanted => sub {
    my $relative = $File::Find::name;
    $relative =~ s{^\Q$root\E/?}{};
    if (-d $File::Find::name) {
        # Build trees and hidden folders hold no sources of ours.
        $File::Find::prune = 1 if $relative ne '' && $relative =~ m{(^|/)\.|^build};
        return;
    }
    if ($relative =~ m{(^|/)CMakeLists\.txt$}) {
        $lists{$relative} = 1;
    } elsif ($relative =~ /\.(cpp|cc|h|hpp)$/) {
        push @sources, $relative;
    }
}}, $root);

sub slurp {
    my ($file) = @_;
    open(my $in, '<', "$root/$file") or die "$root/$file: $!\n";
    local $/;
    my $text = <$in>;
    close($in);
    return $text;
}

sub folderOf {
    my ($file) = @_;
    return $file =~ m{^(.*)/[^/]*$} ? $1 : '';
}

# Targets each CMakeLists.txt adds, names it links, and what each target links.
my (%added, %named, %links);
for my $list (sort keys %lists) {
    my $folder = folderOf($list);
    my $text = slurp($list);
    $text =~ s/#[^\n]*//g;
    while ($text =~ /\badd_(?:library|executable)\s*\(\s*([^\s)]+)/g) {
        push @{$added{$folder}}, $1;
    }
    while ($text =~ /\btarget_link_libraries\s*\(([^)]*)\)/g) {
        my ($target, @words) = grep { !/^(PUBLIC|PRIVATE|INTERFACE)$/ } split(' ', $1);
        next unless defined $target;
        push @{$links{$target}}, @words;
        push @{$named{$folder}}, $target, @words;
    }
}

my $faults = 0;
sub fault {
    print "$_[0]\n";
    $faults = 1;
}

# The layers: the header names each holds, which must be unique.
my (%layerOfHeader, %targetOfLayer);
for my $list (sort keys %lists) {
    my $folder = folderOf($list);
    next unless $folder =~ m{^common/[^/]+$};
    my @targets = @{$added{$folder} // []};
    fault("$list: a layer adds one target; this adds " . scalar(@targets)) if @targets != 1;
    $targetOfLayer{$folder} = $targets[0] // '';
}
my %filesOfHeader;
for my $source (sort @sources) {
    my $folder = folderOf($source);
    if ($folder eq 'common') {
        fault("$source: lies loose at common/'s top; it goes into the folder of its layer (common/README.md)");
        next;
    }
    push @{$filesOfHeader{$1}}, $source if exists $targetOfLayer{$folder} && $source =~ m{/([^/]+\.(?:h|hpp))$};
}
for my $name (sort keys %filesOfHeader) {
    my @files = @{$filesOfHeader{$name}};
    if (@files == 1) {
        $layerOfHeader{$name} = folderOf($files[0]);
        next;
    }
    # Headers are included by bare name: which of them an include finds
    # would depend on the order of the include folders.
    fault("$_: $name is in more than one layer (" . join(', ', @files) . ")") for @files;
}

# Every target reached from a folder's CMakeLists.txt, link by link.
my %reachCache;
sub reachedFrom {
    my ($folder) = @_;
    return $reachCache{$folder} if $reachCache{$folder};
    my %seen;
    my @todo = (@{$added{$folder} // []}, @{$named{$folder} // []});
    while (@todo) {
        my $target = shift @todo;
        next if $seen{$target}++;
        push @todo, @{$links{$target} // []};
    }
    return $reachCache{$folder} = \%seen;
}

sub listFolderOf {
    my ($source) = @_;
    my $folder = folderOf($source);
    while ($folder ne '' && !exists $lists{"$folder/CMakeLists.txt"}) {
        $folder = folderOf($folder);
    }
    return $folder;
}

for my $source (sort @sources) {
    # The build test's sources include the wrong way on purpose.
    next if $source =~ m{^tests/layering/};
    my $folder = listFolderOf($source);
    my $number = 0;
    for my $line (split /\n/, slurp($source)) {
        ++$number;
        next unless $line =~ /^\s*#\s*include\s*"([^"]+)"/;
        my $included = $1;
        my ($layer, $name);
        if ($included =~ m{^([^/]+)/([^/]+)$} && exists $targetOfLayer{"common/$1"}) {
            ($layer, $name) = ("common/$1", $2);
            fault("$source:$number: \"$included\": $layer has no header $name")
                unless ($layerOfHeader{$name} // '') eq $layer;
        } elsif ($included !~ m{/} && exists $layerOfHeader{$included}) {
            ($layer, $name) = ($layerOfHeader{$included}, $included);
            # A layer's header is included by the layer's name; the device
            # library's own interface (binding) by its bare name, as the
            # library itself does.
            if ($layer ne 'common/binding') {
                (my $short = $layer) =~ s{^common/}{};
                fault("$source:$number: \"$included\" is included as \"$short/$included\"");
                next;
            }
        } else {
            next;
        }
        next if $layer eq $folder;
        my $target = $targetOfLayer{$layer};
        next if reachedFrom($folder)->{$target};
        my $list = $folder eq '' ? 'CMakeLists.txt' : "$folder/CMakeLists.txt";
        fault("$source:$number: \"$included\" is in $layer ($target), which $list does not link");
    }
}
exit $faults;
