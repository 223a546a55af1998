"""Self-tests of the bkup stand-in."""
