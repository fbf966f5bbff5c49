void main() { fragColor = FSParams[0]; }
