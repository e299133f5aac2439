// The source a precompiled header set is built beside.
