#!/bin/sh
# Snakemake's --cluster-status for Slurm: prints running, success or failed for job id $1.
state=$(sacct -j "$1" --format=State --noheader --parsable2 2>/dev/null | head -n 1)
case $state in
  COMPLETED) echo success ;;
  PENDING | RUNNING | REQUEUED | RESIZING | SUSPENDED | CONFIGURING | COMPLETING | "") echo running ;;
  *) echo failed ;;
esac
