"""Work behind the Tessik sidecar commands; brain.py only dispatches."""
