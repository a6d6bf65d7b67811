# The tests that take longest, given a cost so that `ctest -j` starts them first and the short ones
# fill the cores beside them: started last, one of them would run alone at the end of the suite.
# The costs are weights (the seconds, roughly, that the slowest build takes over each); once a
# build folder has run its tests, ctest goes by the times it measured there. ctest includes this
# file after the discovered tests are defined; a name that a build does not define is ignored.
set_tests_properties(EndToEnd.GenomeOrder PROPERTIES COST 120)
set_tests_properties(EndToEnd.MemoryLimit PROPERTIES COST 45)
set_tests_properties(EndToEnd.AlignmentFiles SweepRangesOnThreads.WritesWhatOneThreadWrites
                     ScanRecords.OnThreadsFindsWhatOneThreadFinds
                     WriteRun.OnSeveralThreadsReadsBackAsOnOne
                     ClusterGroups.SameOutputOnEveryNumberOfThreads PROPERTIES COST 25)
foreach(variant "" .threads .limited .limited_threads)
  set_tests_properties(EndToEnd.SummaryColumnsAndBest${variant} EndToEnd.CompressedInput${variant}
                       PROPERTIES COST 10)
endforeach()
foreach(variant .threads .limited .limited_threads)
  set_tests_properties(EndToEnd.MemoryLimit${variant} PROPERTIES COST 10)
endforeach()
set_tests_properties(RunMerger.GivesTheHitsInTheOrderOfTheSweep
                     ChunkRuns.MoreThreadsCutTheInputIntoNoMoreRuns
                     ParseHits.BySequenceAloneGroupsEveryOrientation
                     ParseHitsInChunks.ReadsAsWholeWhereverTheCutsFall PROPERTIES COST 10)
