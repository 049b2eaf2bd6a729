// The unlit part of a frame: polylines and points in their colours.

#include "points-lines.h"

#include <GL/gl.h>

#include <cstddef>
#include <vector>

namespace {

const Vec3f kBlack = Vec3f::makeVec(0, 0, 0);

// The colour of the vertices without one of their own in a run: the
// material's "Kd" colour where a "Kd" line gave it (a default or a texture's
// white would say nothing the file said), else black.
const Vec3f& RunColor(const Mesh& mesh, const std::vector<MaterialRun>& runs, std::size_t run) {
  if (run >= runs.size()) return kBlack;
  const Material& m = mesh.material(runs[run].material);
  return m.has_kd() ? m.diffuse() : kBlack;
}

// Moves run on to the run that holds element i; runs are in element order.
void FollowRuns(const std::vector<MaterialRun>& runs, std::size_t i, std::size_t* run) {
  while (*run + 1 < runs.size() && runs[*run + 1].first <= i) ++*run;
}

void SendVertex(const Mesh& mesh, std::size_t vertex, const Vec3f& fallback) {
  const Vec3f& c = mesh.has_color(vertex) ? mesh.colors()[vertex] : fallback;
  glColor3f(c[0], c[1], c[2]);
  const Vec3f& v = mesh.vertices()[vertex];
  glVertex3f(v[0], v[1], v[2]);
}

void DrawLines(const Mesh& mesh, bool vertices_finite) {
  const IndexLists& lines = mesh.lines();
  const std::vector<MaterialRun>& runs = mesh.line_material_runs();
  const FlatList<Vec3f>& vertices = mesh.vertices();
  const auto usable = [&](int k) {
    return vertices_finite || IsFinite(vertices[static_cast<std::size_t>(k)]);
  };
  glLineWidth(1);
  std::size_t run = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FollowRuns(runs, i, &run);
    const Vec3f& fallback = RunColor(mesh, runs, run);
    const IndexLists::List line = lines[i];
    // One strip per stretch of finite vertices; a stretch of one draws
    // nothing.
    for (std::size_t from = 0; from < line.size();) {
      std::size_t to = from;
      while (to < line.size() && usable(line[to])) ++to;
      if (to - from >= 2) {
        glBegin(GL_LINE_STRIP);
        for (std::size_t j = from; j < to; ++j)
          SendVertex(mesh, static_cast<std::size_t>(line[j]), fallback);
        glEnd();
      }
      from = to + 1;
    }
  }
}

void DrawPoints(const Mesh& mesh, const PointsAndLines& prepared) {
  const FlatList<Vec3f>& vertices = mesh.vertices();
  glPointSize(2);
  glBegin(GL_POINTS);
  if (prepared.vertex_cloud) {
    for (std::size_t k = 0; k < vertices.size(); ++k) {
      if (prepared.vertices_finite || IsFinite(vertices[k])) SendVertex(mesh, k, kBlack);
    }
  } else {
    const FlatList<int>& points = mesh.points();
    const std::vector<MaterialRun>& runs = mesh.point_material_runs();
    std::size_t run = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      FollowRuns(runs, i, &run);
      const std::size_t k = static_cast<std::size_t>(points[i]);
      if (prepared.vertices_finite || IsFinite(vertices[k]))
        SendVertex(mesh, k, RunColor(mesh, runs, run));
    }
  }
  glEnd();
}

}  // namespace

PointsAndLines PreparePointsAndLines(const Mesh& mesh, bool vertices_finite) {
  PointsAndLines p;
  p.vertex_cloud = mesh.polygons().empty() && mesh.lines().empty() && mesh.points().empty() &&
                   !mesh.vertices().empty();
  p.vertices_finite = vertices_finite;
  return p;
}

void DrawPointsAndLines(const Mesh& mesh, const PointsAndLines& prepared) {
  const bool lines = !mesh.lines().empty();
  const bool points = prepared.vertex_cloud || !mesh.points().empty();
  if (!lines && !points) return;
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  if (lines) DrawLines(mesh, prepared.vertices_finite);
  if (points) DrawPoints(mesh, prepared);
  glEnable(GL_LIGHTING);
}
