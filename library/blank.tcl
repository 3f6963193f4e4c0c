# Left as the start-up script after the real one has run, so the main loop does not run it twice.
