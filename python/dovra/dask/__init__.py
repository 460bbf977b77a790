"""Archives on a Dask cluster (see extract_archive)."""
