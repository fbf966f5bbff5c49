in vec3 direction;
in vec2 v_texcoord;

void main() { fragColor = getCubemapFinalColor(normalize(direction), v_texcoord); }
