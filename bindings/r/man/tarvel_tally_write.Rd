\name{tarvel_tally_write}
\alias{tarvel_tally_write}
\alias{tarvel_tally_read}
\title{Tallies written to files or raw vectors, and read back}
\description{
The written form of a tally: versioned, checksummed and the same bytes on
every platform and for every split of the same values into adds and
merges. Written tallies are records that may follow one another in one
file, as the command line's \code{--tally-out} writes them (one per group
or column); \code{tarvel_tally_read} reads every record of a file, a
connection or a raw vector.
}
\usage{
tarvel_tally_write(x, file = NULL)
tarvel_tally_read(file, merge = TRUE)
}
\arguments{
  \item{x}{a tally, or a list of tallies (written one after another). The
    names of a list give their keys to the tallies that have none; a name
    that differs from its tally's key is an error.}
  \item{file}{for \code{tarvel_tally_write}: \code{NULL} for the bytes as a
    raw vector, a path, or an open connection (written with
    \code{writeBin}). For \code{tarvel_tally_read}: a path, a connection
    opened for reading in binary mode, or a raw vector.}
  \item{merge}{\code{TRUE}: the records of one key are merged into one
    tally, so that files of tallies put one after another (\code{cat a.tally
    b.tally}) read as their merge, as the command line's \code{--tally}
    reads them; \code{FALSE}: every record as it is.}
}
\details{
A path is written whole or not at all, as the command line writes its
outputs: the bytes go to a temporary file beside the target, which is
flushed to disk and renamed over the target once complete. A symbolic link
stays a link (the file it leads to is replaced); a replaced file keeps its
mode, and its owner and group as far as the user may give them; a file the
user may not write, or one with other hard links (replacing it would part it
from its other names), is refused with a message that says so; a temporary
left by a writer that was killed is removed by the next write to the same
file.

Every record is checked before anything is returned. A file that is empty,
is not a tally, is truncated or corrupted (its checksum or its contents
disagree), is of a newer version of the format or carries other bytes after
its records is refused with an error that names the file, the record
(counted from 1) and the byte it starts at, and the library's reason. A gzip-compressed file is refused as
such: decompress it first (R's reading of a compressed stream would not tell
a stream cut short at the end of a record from a whole one).
}
\value{
\code{tarvel_tally_write}: with \code{file = NULL} a raw vector; otherwise
\code{file}, invisibly. \code{tarvel_tally_read}: a list of tallies named
by their keys (\code{""} for a tally without one), in the order of the
first record of each key; with \code{merge = FALSE} one per record, in
their order (a key may then occur more than once). Records of one key that
do not merge (other settings) are an error that names the record. The
command line keys a tally of a table's column by the column's name, and of
a group by \code{"COLUMN<TAB>GROUP"}.
}
\seealso{\code{\link{tarvel_tally}}}
\examples{
set.seed(4)
groups <- list(liver = runif(3000), brain = c(runif(2000), rbeta(500, 0.4, 9)))
tallies <- lapply(groups, function(p) tarvel_tally_add(tarvel_tally(), p))

file <- tempfile(fileext = ".tally")
tarvel_tally_write(tallies, file)
back <- tarvel_tally_read(file)
names(back)
tarvel(back$brain)$pi0

# the raw form, for a database field or a message between processes
bytes <- tarvel_tally_write(back$liver)
length(bytes)
tarvel_tally_read(bytes)[[1]]

# a damaged file is refused with the reason
bytes[length(bytes) \%/\% 2] <- as.raw(255 - as.integer(bytes[length(bytes) \%/\% 2]))
try(tarvel_tally_read(bytes))
unlink(file)
}
