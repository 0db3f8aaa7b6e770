#!/bin/sh
# Snakemake's cluster mode without a cluster: `snakemake --cluster workflow/profiles/detached/submit.sh`
# hands every job's script to this command, which starts it as a process of its own (a new
# session, detached from Snakemake, sharing only the file system, as a batch system's node
# would) and prints its process id as the job id. The job script itself tells Snakemake that it
# has finished or failed, through marker files beside it. Its output goes to
# logs/cluster/<job script name>.log in the study folder.
set -eu
jobscript=$1
mkdir -p logs/cluster
log=logs/cluster/$(basename "$jobscript").log
setsid sh "$jobscript" >"$log" 2>&1 </dev/null &
echo $!
