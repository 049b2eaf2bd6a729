// The bare GL call sequence of one viewer frame on a model: the same window,
// state, matrices and light, per polygon the same glBegin, glColor3f (in
// vertex colours, between the same glEnable and glDisable of
// GL_COLOR_MATERIAL), glTexCoord2d, glNormal3f, glVertex3f and glEnd calls
// with the same values, then unlit the same line strips and points with
// their glColor3f, taken from flat arrays prepared beforehand. What the
// viewer spends beyond this is its own. Timed with frame-shim preloaded:
//   frame-bare MODEL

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
  float c[3];
};

// A vertex of a line or a point, in the colour it is drawn in.
struct Dot {
  float c[3];
  float p[3];
};

std::vector<GLenum> modes;      // per drawn polygon
std::vector<bool> colored;      // per drawn polygon: in its corners' colours
std::vector<std::size_t> ends;  // end of each polygon in corners
std::vector<Corner> corners;
std::vector<std::size_t> strip_ends;  // end of each line strip in strip_dots
std::vector<Dot> strip_dots;
std::vector<Dot> points;
bool has_lines = false;   // "l" statements, drawn or not
bool has_points = false;  // "p" statements, or the vertices of a faceless model
bool textured = false;
BoundingBox box;

Dot MakeDot(const Mesh& mesh, std::size_t k, const Vec3f& fallback) {
  const Vec3f& c = mesh.has_color(k) ? mesh.colors()[k] : fallback;
  const Vec3f& p = mesh.vertices()[k];
  return Dot{{c[0], c[1], c[2]}, {p[0], p[1], p[2]}};
}

// The colour of a statement's vertices without one: its material's Kd, or
// black.
Vec3f RunColor(const Mesh& mesh, const std::vector<MaterialRun>& runs, std::size_t i) {
  int material = -1;
  for (const MaterialRun& run : runs)
    if (run.first <= i) material = run.material;
  const Material& m = mesh.material(material);
  return m.has_kd() ? m.diffuse() : Vec3f::makeVec(0, 0, 0);
}

void PrepareLinesAndPoints(const Mesh& mesh) {
  const FlatList<Vec3f>& v = mesh.vertices();
  const IndexLists& lines = mesh.lines();
  has_lines = !lines.empty();
  has_points = !mesh.points().empty() || (mesh.polygons().empty() && !has_lines && !v.empty());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Vec3f fallback = RunColor(mesh, mesh.line_material_runs(), i);
    const IndexLists::List line = lines[i];
    for (std::size_t from = 0; from < line.size();) {
      std::size_t to = from;
      while (to < line.size() && IsFinite(v[static_cast<std::size_t>(line[to])])) ++to;
      if (to - from >= 2) {
        for (std::size_t j = from; j < to; ++j)
          strip_dots.push_back(MakeDot(mesh, static_cast<std::size_t>(line[j]), fallback));
        strip_ends.push_back(strip_dots.size());
      }
      from = to + 1;
    }
  }
  if (has_points && mesh.points().empty()) {
    for (std::size_t k = 0; k < v.size(); ++k)
      if (IsFinite(v[k])) points.push_back(MakeDot(mesh, k, Vec3f::makeVec(0, 0, 0)));
    return;
  }
  const FlatList<int>& p = mesh.points();
  for (std::size_t i = 0; i < p.size(); ++i) {
    const std::size_t k = static_cast<std::size_t>(p[i]);
    if (IsFinite(v[k]))
      points.push_back(MakeDot(mesh, k, RunColor(mesh, mesh.point_material_runs(), i)));
  }
}

void Send(const Dot& d) {
  glColor3f(d.c[0], d.c[1], d.c[2]);
  glVertex3f(d.p[0], d.p[1], d.p[2]);
}

void DrawLinesAndPoints() {
  if (!has_lines && !has_points) return;
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  if (has_lines) {
    glLineWidth(1);
    std::size_t k = 0;
    for (const std::size_t end : strip_ends) {
      glBegin(GL_LINE_STRIP);
      for (; k < end; ++k) Send(strip_dots[k]);
      glEnd();
    }
  }
  if (has_points) {
    glPointSize(2);
    glBegin(GL_POINTS);
    for (const Dot& d : points) Send(d);
    glEnd();
  }
  glEnable(GL_LIGHTING);
}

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
  bool color_material = false;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (colored[i] != color_material) {
      color_material = colored[i];
      if (color_material) {
        glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        glEnable(GL_COLOR_MATERIAL);
      } else {
        glDisable(GL_COLOR_MATERIAL);
      }
    }
    glBegin(modes[i]);
    for (; k < ends[i]; ++k) {
      const Corner& c = corners[k];
      if (color_material) glColor3f(c.c[0], c.c[1], c.c[2]);
      if (textured) glTexCoord2d(c.u, c.v);
      glNormal3f(c.n[0], c.n[1], c.n[2]);
      glVertex3f(c.p[0], c.p[1], c.p[2]);
    }
    glEnd();
  }
  if (color_material) glDisable(GL_COLOR_MATERIAL);
  DrawLinesAndPoints();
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
  box = ViewBox(mesh.vertices());
  textured = !mesh.texture_vertices().empty();
  const IndexLists& polygons = mesh.polygons();
  const ParallelLists polygons_tex = mesh.polygons_tex();
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const IndexLists::List p = polygons[i];
    if (p.size() != 3 && p.size() != 4) continue;
    modes.push_back(p.size() == 3 ? GL_TRIANGLES : GL_POLYGON);
    bool in_colours = !mesh.colors().empty();
    for (std::size_t j = 0; j < p.size(); ++j)
      in_colours = in_colours && mesh.has_color(static_cast<std::size_t>(p[j]));
    colored.push_back(in_colours);
    for (std::size_t j = 0; j < p.size(); ++j) {
      Corner c{0, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
      const int t = polygons_tex[i][j];
      if (t >= 0) {
        c.u = mesh.texture_vertices()[static_cast<std::size_t>(t)][0];
        c.v = mesh.texture_vertices()[static_cast<std::size_t>(t)][1];
      }
      for (int a = 0; a < 3; ++a) {
        c.n[a] = mesh.normal(p[j])[a];
        c.p[a] = mesh.vertices()[static_cast<std::size_t>(p[j])][a];
        if (in_colours) c.c[a] = mesh.colors()[static_cast<std::size_t>(p[j])][a];
      }
      corners.push_back(c);
    }
    ends.push_back(corners.size());
  }
  PrepareLinesAndPoints(mesh);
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
