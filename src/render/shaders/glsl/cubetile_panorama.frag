in vec3 direction;
in vec2 v_texcoord;

void main() { fragColor = getTileFinalColor(normalize(direction), v_texcoord); }
