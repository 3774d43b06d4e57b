/*
 * Declares the count of runs that the test conduit raises each time it writes a record.
 */
#pragma once
extern int gTestConduitRuns;
