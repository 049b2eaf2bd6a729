// The bare GL call sequence of one viewer frame on a model: the same window,
// state, matrices and light, and per polygon the same glBegin, glTexCoord2d,
// glNormal3f, glVertex3f and glEnd calls with the same values, taken from
// flat arrays prepared beforehand. What the viewer spends beyond this is
// its own. Timed with frame-shim preloaded:  frame-bare MODEL

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glu.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "io-soln.h"

namespace {

struct Corner {
  float u, v;  // handed to glTexCoord2d as the viewer does
  float n[3];
  float p[3];
};

std::vector<GLenum> modes;      // per drawn polygon
std::vector<std::size_t> ends;  // end of each polygon in corners
std::vector<Corner> corners;
bool textured = false;
BoundingBox box;

void Display() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(40.0, 800.0 / 600.0, 1.0, 1500.0);
  const Vec3f center = box.center();
  const float d = (box.ydim() / 2) / 0.3639699003637574 * 1.1 + box.zdim() / 2;
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(0, 0, d, 0, 0, 0, 0, 1, 0);
  const GLfloat light0_position[] = {0, 0, d, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, light0_position);
  glEnable(GL_LIGHTING);
  glTranslatef(-center[0], -center[1], -center[2]);
  glShadeModel(GL_SMOOTH);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glEnable(GL_LIGHT0);
  const GLfloat ambient[] = {0.2f, 0.2f, 0.2f, 1};
  const GLfloat diffuse[] = {0.5f, 0.5f, 0.5f, 1};
  const GLfloat specular[] = {0.3f, 0.3f, 0.3f, 1};
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
  glEnable(GL_NORMALIZE);
  std::size_t k = 0;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    glBegin(modes[i]);
    for (; k < ends[i]; ++k) {
      const Corner& c = corners[k];
      if (textured) glTexCoord2d(c.u, c.v);
      glNormal3f(c.n[0], c.n[1], c.n[2]);
      glVertex3f(c.p[0], c.p[1], c.p[2]);
    }
    glEnd();
  }
  glFlush();
  glutSwapBuffers();
}

}  // namespace

int main(int argc, char** argv) {
  glutInit(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: frame-bare MODEL\n");
    return 2;
  }
  Mesh mesh;
  ParseObj(argv[1], mesh);
  mesh.compute_normals();
  box = mesh.bb();
  textured = !mesh.texture_vertices().empty();
  const IndexLists& polygons = mesh.polygons();
  const ParallelLists polygons_tex = mesh.polygons_tex();
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const IndexLists::List p = polygons[i];
    if (p.size() != 3 && p.size() != 4) continue;
    modes.push_back(p.size() == 3 ? GL_TRIANGLES : GL_POLYGON);
    for (std::size_t j = 0; j < p.size(); ++j) {
      Corner c{0, 0, {0, 0, 0}, {0, 0, 0}};
      const int t = polygons_tex[i][j];
      if (t >= 0) {
        c.u = mesh.texture_vertices()[static_cast<std::size_t>(t)][0];
        c.v = mesh.texture_vertices()[static_cast<std::size_t>(t)][1];
      }
      for (int a = 0; a < 3; ++a) {
        c.n[a] = mesh.normal(p[j])[a];
        c.p[a] = mesh.vertices()[static_cast<std::size_t>(p[j])][a];
      }
      corners.push_back(c);
    }
    ends.push_back(corners.size());
  }
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowSize(800, 600);
  glutInitWindowPosition(100, 100);
  glutCreateWindow("plexa bare frame");
  glutDisplayFunc(Display);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LEQUAL);
  glClearColor(1, 1, 1, 1);
  // The viewer's material for a polygon without one, set once.
  const GLfloat emission[] = {0, 0, 0, 1};
  const GLfloat mat_specular[] = {0.1f, 0.1f, 0.1f, 1};
  const GLfloat mat_diffuse[] = {0.3f, 0.3f, 0.3f, 1};
  const GLfloat mat_ambient[] = {0.1f, 0.1f, 0.1f, 1};
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, emission);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, mat_specular);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, mat_diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, mat_ambient);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 10);
  glDisable(GL_TEXTURE_2D);
  glutMainLoop();
  return 0;
}
