"""Self-tests of the namespace scripts of testing/."""
